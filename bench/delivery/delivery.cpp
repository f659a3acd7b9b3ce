// Delivery-record bench: inserts per second of the real-time loop's record
// phase against a minimal libmariadb client on the same server and table,
// in the same run.
//
//  loop:      RealTimeLoop::RunPass on a channel with U "msg" users and a
//             batch of A new alarms in the bench database: one query, then
//             A x U records, each through db::Client().Create (its own
//             transaction); the push goes to connections that drop frames.
//  orm:       the same A x U records through db::Client().Create alone.
//  minimal:   one connection, one INSERT prepared once, executed per row
//             with autocommit (each insert its own transaction).
//  and variants of the minimal client that tell where a gap comes from:
//  BEGIN/COMMIT around each insert or not, the statement prepared once or
//  per row (BEGIN + prepare/execute/close + COMMIT are the round trips of
//  Create), and a text INSERT with the values escaped in.
// After every phase the table's row count is checked. The database
// omc_bench is created and dropped by the tool.
// The phases run interleaved in slices: each slice stores its alarms, then
// each phase writes the slice's records.
// Usage: qv_delivery [slices=10] [alarms-per-slice=20] [users=10]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/real_time_alarm.h"
#include "core/user.h"
#include "core/user_manager.h"
#include "db/mysql.h"
#include "minimal_client.h"
#include "model/nbi_alarm_log.h"
#include "orm/time.h"
#include "service/real_time_alarm.h"
#include "vorl/log.h"

namespace {

using Clock = std::chrono::steady_clock;
const std::string kDb = "omc_bench";

// A connection that takes every frame and drops it: the push of the pass
// costs next to nothing, so the pass's time is its query and its records.
class DropConn final : public vorl::IConnection {
 public:
  DropConn(std::uint64_t id, std::string addr) : id_(id), addr_(std::move(addr)) {}
  std::uint64_t GetConnID() const override { return id_; }
  const std::string& GetName() const override { return name_; }
  const std::string& RemoteAddrString() const override { return addr_; }
  base::Status SendMsg(std::uint32_t, std::string_view) override { return {}; }
  void Stop() override {}
  void SetProperty(const std::string&, std::string) override {}
  base::Result<std::string> GetProperty(const std::string&) const override {
    return base::Error(base::ErrorKind::kNotFound, "no property found");
  }
  void RemoveProperty(const std::string&) override {}

 private:
  std::uint64_t id_;
  std::string addr_;
  std::string name_ = "omc-bench";
};

std::string ReadSchema() {
  std::ifstream in(std::filesystem::path(QV_SOURCE_DIR) / "scripts" / "sql" / "schema.sql");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Alarms first .. first+count-1 of NE SMF/SZ_01, in one statement.
void StoreAlarms(delivery::MinimalClient& admin, int first, int count) {
  std::string sql =
      "INSERT INTO `alarm` (alarm_seq, alarm_id, ne_id, alarm_code, alarm_title, event_time, alarm_type, "
      "orig_severity, pv_flag, ne_name, ne_type, object_name, object_uid, object_type, location_info, province, "
      "alarm_status, specific_problem, specific_problem_id, add_info, clear_type) VALUES ";
  for (int i = first; i < first + count; ++i) {
    char when[32];
    std::snprintf(when, sizeof when, "2026-12-17 %02d:%02d:%02d", 8 + i / 3600, (i / 60) % 60, i % 60);
    if (i > first) sql += ",";
    sql += "(" + std::to_string(i) + ",'SMF-SZ_01-" + std::to_string(700000 + i) + "','SZ_01',1102," +
           "'SCTP association down','" + when + "','Communication','Critical','PV','SZ-SMF-01','SMF','SZ-SMF-01'," +
           "'SZ_01-SctpAssoc-" + std::to_string(i % 16) + "','SctpAssoc','rack=1,shelf=0,slot=" +
           std::to_string(i % 14) + "','gd',1,'SCTP link fault','1102','peer=10.12.3." + std::to_string(i % 250) +
           ":38412; reason=heartbeat timeout',0)";
  }
  admin.Exec(sql);
}

using core::Receiver;

std::string UtcText(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  const int slices = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const int alarms = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;
  const int users = argc > 3 ? std::max(1, std::atoi(argv[3])) : 10;
  const std::int64_t perSlice = static_cast<std::int64_t>(alarms) * users;

  const testsupport::DbParams server = testsupport::DbFromEnv();
  {
    delivery::MinimalClient root(server, "");
    root.Exec("DROP DATABASE IF EXISTS `" + kDb + "`");
    root.Exec("CREATE DATABASE `" + kDb + "` CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci");
  }
  delivery::MinimalClient admin(server, kDb, true);
  admin.Exec(ReadSchema());
  if (auto err = db::Init(delivery::Dsn(server, kDb, "charset=utf8mb4&parseTime=True&loc=UTC")); !err.ok()) {
    std::fprintf(stderr, "db: %s\n", err.error().Text().c_str());
    return 1;
  }

  // The channel and its "msg" users.
  core::ChannelManager& m = core::NewManager("omc-bench", "SMF#SZ_01", "gd", "dev01");
  std::vector<Receiver> receivers;
  for (int i = 0; i < users; ++i) {
    const std::string addr = "10.20.0." + std::to_string(11 + i) + ":" + std::to_string(40000 + i);
    auto user = core::NewUser(std::make_shared<DropConn>(i + 1, addr), addr);
    if (!user.ok()) return 1;
    const std::string uid = (*user)->UID;
    m.AddUser(*user);
    if (auto err = m.LoginSuccess(uid, "nbi" + std::to_string(i), "msg"); !err.ok()) return 1;
    receivers.push_back({"nbi" + std::to_string(i), addr});
  }
  m.UpdateAlarmSeq(1);
  core::RealTimeLoop loop(m);

  delivery::MinimalClient minimal(server, kDb);
  std::vector<service::OmcAlarm> batch;  // the slice's alarms as the loop reads them
  auto minimalPhase = [&](delivery::InsertMode mode) {
    return [&, mode] {
      const std::string logTime = UtcText(std::time(nullptr));
      for (const auto& a : batch) {
        for (const auto& r : receivers) {
          delivery::Row row{a.AId, r.name, r.addr, a.NeType, a.NeUID, a.AlarmSeq, a.AlarmId, 0, a.EventTime, logTime};
          if (!minimal.Insert(row, mode)) std::exit(1);
        }
      }
    };
  };
  struct Phase {
    std::string name;
    std::function<void()> run;
    double secs = 0;
  };
  std::vector<Phase> phases;
  // The baseline first: ratios are against it.
  phases.push_back({"minimal: prepared once, autocommit", minimalPhase(delivery::InsertMode::kPreparedAutocommit)});
  phases.push_back({"loop RunPass (query + grouped records)", [&] { loop.RunPass(); }});
  for (std::size_t group : {std::size_t{1}, std::size_t{10}, std::size_t{100}, std::size_t{500}, std::size_t{1000},
                            std::size_t{2000}}) {
    phases.push_back({"writer, groups of " + std::to_string(group) + (group == core::kDeliveryGroupRows ? " (used)" : ""),
                      [&, group] { core::WriteDeliveryRecords(batch, receivers, {}, {group, core::kDeliveryRetryPause, 1}); }});
  }
  for (int writers : {2, 4}) {
    phases.push_back({"writer, groups of 1000, " + std::to_string(writers) + " connections" +
                          (writers == core::kDeliveryWriters ? " (used)" : ""),
                      [&, writers] { core::WriteDeliveryRecords(batch, receivers, {}, {1000, core::kDeliveryRetryPause, writers}); }});
  }
  phases.push_back({"minimal: text INSERT, autocommit", minimalPhase(delivery::InsertMode::kTextAutocommit)});

  // Slices interleave the phases (in rotating order), so that whatever else
  // the server and the disk do meanwhile weighs on all of them alike.
  double querySecs = 0;
  std::int64_t rows = 0;
  for (int s = 0; s < slices; ++s) {
    StoreAlarms(admin, s * alarms + 1, alarms);
    const auto q0 = Clock::now();
    auto found = service::GetRealTimeAlarm("SMF", "SZ_01", s * alarms + 1);
    querySecs += std::chrono::duration<double>(Clock::now() - q0).count();
    if (!found.ok() || found->size() != static_cast<std::size_t>(alarms)) {
      std::fprintf(stderr, "query of the stored alarms failed\n");
      return 1;
    }
    batch = std::move(*found);
    for (std::size_t k = 0; k < phases.size(); ++k) {
      Phase& phase = phases[(k + static_cast<std::size_t>(s)) % phases.size()];
      const auto t0 = Clock::now();
      phase.run();
      phase.secs += std::chrono::duration<double>(Clock::now() - t0).count();
      rows += perSlice;
      const std::int64_t n = admin.Count("SELECT COUNT(*) FROM `nbi_alarm_log`");
      if (n != rows) {
        std::fprintf(stderr, "%s: %lld rows in the table, %lld expected\n", phase.name.c_str(), static_cast<long long>(n),
                     static_cast<long long>(rows));
        return 1;
      }
    }
  }
  loop.WaitPushed();

  // The price of one round trip without a commit, to size the extra ones.
  const int trips = 2000;
  const auto r0 = Clock::now();
  for (int i = 0; i < trips; ++i) minimal.Exec("DO 1");
  const double tripMs = std::chrono::duration<double, std::milli>(Clock::now() - r0).count() / trips;

  const double total = static_cast<double>(perSlice) * slices;
  const double base = total / phases[0].secs;
  std::printf("Delivery records: %d slices x %d alarms x %d msg users = %.0f inserts per phase, server 127.0.0.1:%d\n",
              slices, alarms, users, total, server.port);
  std::printf("(the loop's query of %d alarms takes %.1f ms on average; it is inside the RunPass figure)\n", alarms,
              querySecs * 1000.0 / slices);
  std::printf("(one round trip without a commit, DO 1: %.3f ms)\n", tripMs);
  std::printf("%-42s %12s %10s %8s\n", "phase", "inserts/s", "ms/insert", "ratio");
  for (const auto& phase : phases) {
    const double rate = total / phase.secs;
    std::printf("%-42s %12.0f %10.3f %8.3f\n", phase.name.c_str(), rate, 1000.0 / rate, rate / base);
  }
  admin.Exec("DROP DATABASE IF EXISTS `" + kDb + "`");
  std::fflush(stdout);
  vorl::log::FlushAndExit(0);
}
