// Encoding speed of one realistic alarm, beside two baselines in the same
// run: copying the same number of bytes into a fresh string (the floor), and
// nlohmann::ordered_json building and dumping the same object. Compare the
// bytes_per_second figures of the three.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "service/omc_alarm.h"

namespace {

// Every field is filled. The title and NE name carry UTF-8 byte sequences, and the location and
// additional info carry quotes and angle brackets that an encoder may have to escape.
service::OmcAlarm RealisticAlarm() {
  service::OmcAlarm a;
  a.AId = 1234567;
  a.AlarmSeq = 987654;
  a.AlarmTitle = "\xe5\x9f\xba\xe7\xab\x99\xe9\x80\x80\xe6\x9c\x8d (cell out of service)";
  a.AlarmStatus = 1;
  a.AlarmType = "communicationsAlarm";
  a.OrigSeverity = 2;
  a.EventTime = "2024-03-05 07:08:09";
  a.AlarmId = "SMF-SZ_01-000987654";
  a.SpecificProblemID = "1001";
  a.SpecificProblem = "N4 interface link to UPF lost: peer 10.20.30.40 does not answer heartbeats";
  a.NeUID = "SZ_01";
  a.NeName = "\xe6\xb7\xb1\xe5\x9c\xb3-SMF-01";
  a.NeType = "SMF";
  a.ObjectUID = "SZ_01/board=3/port=2";
  a.ObjectName = a.NeName;
  a.ObjectType = "port";
  a.LocationInfo = "rack=1, shelf=2, slot=3, port=2 <primary>";
  a.AddInfo = "peer=10.20.30.40; retries=3; last_ok=\"2024-03-05 07:07:39\"";
  a.PVFlag = "PV";
  a.Province = "GD";
  return a;
}

// Output sizes are summed over all iterations so that SetBytesProcessed reports encoded bytes per
// second.
void BM_GenAlarm(benchmark::State& state) {
  const auto a = RealisticAlarm();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = service::GenAlarm(a);
    bytes += out.size();
    // DoNotOptimize keeps the compiler from dropping the otherwise unused string.
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_GenAlarm);

void BM_CopyBaseline(benchmark::State& state) {
  // The source is GenAlarm's own output, so each iteration copies exactly as many bytes as
  // BM_GenAlarm produces.
  const std::string src = service::GenAlarm(RealisticAlarm());
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out(src);
    bytes += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_CopyBaseline);

void BM_NlohmannBaseline(benchmark::State& state) {
  const auto a = RealisticAlarm();
  std::size_t bytes = 0;
  for (auto _ : state) {
    // ordered_json keeps keys in insertion order, so they come out in the order they are set
    // below; AId is not included.
    nlohmann::ordered_json j;
    j["alarmSeq"] = a.AlarmSeq;
    j["alarmTitle"] = a.AlarmTitle;
    j["alarmStatus"] = a.AlarmStatus;
    j["alarmType"] = a.AlarmType;
    j["origSeverity"] = a.OrigSeverity;
    j["eventTime"] = a.EventTime;
    j["alarmId"] = a.AlarmId;
    j["specificProblemID"] = a.SpecificProblemID;
    j["specificProblem"] = a.SpecificProblem;
    j["neUID"] = a.NeUID;
    j["neName"] = a.NeName;
    j["neType"] = a.NeType;
    j["objectUID"] = a.ObjectUID;
    j["objectName"] = a.ObjectName;
    j["objectType"] = a.ObjectType;
    j["locationInfo"] = a.LocationInfo;
    j["addInfo"] = a.AddInfo;
    j["PVFlag"] = a.PVFlag;
    j["province"] = a.Province;
    // The dump uses no indentation and no ASCII escaping, so UTF-8 passes through raw. The replace
    // handler substitutes invalid UTF-8 instead of throwing.
    std::string out = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    bytes += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_NlohmannBaseline);

}  // namespace

// Supplies main, which runs the three registered benchmarks.
BENCHMARK_MAIN();
