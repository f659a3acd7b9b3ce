// Fan-out bench: one batch of 1000 alarms pushed to 100 and to 1000 "msg"
// clients on loopback, alarms x clients per second, against a baseline in
// the same run.
//
//  agent:    a channel's server as the agent sets it up (wiring::
//            NewChannelServer); the clients' connected users are logged in as
//            "msg" through the channel manager; the batch goes out through
//            core::SendAlarm (GenAlarm per alarm, Talk-style walk over the
//            users, one packed frame per send, the packer's log line per
//            frame, log written to a file as in the agent).
//  baseline: the same frames, byte for byte, built beforehand and written
//            with send() by one thread to the same number of plainly
//            accepted sockets.
// The clock stops when the readers have counted every frame (and every
// byte). Usage: qv_fanout [rounds]  (best of rounds, default 1)
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "baseline.h"
#include "client.h"
#include "core/real_time_alarm.h"
#include "core/user_manager.h"
#include "dpack/datapack.h"
#include "frame_counter.h"
#include "omc/omc_type.h"
#include "service/omc_alarm.h"
#include "vorl/log.h"
#include "vorl/server.h"
#include "wiring/channel.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kAlarms = 1000;
constexpr auto kWaitLimit = 40s;
const std::string kLogDir = "/tmp/qv-fanout";
const std::string kLogFile = "fanout.log";

void RaiseFdLimit() {
  rlimit r{};
  ::getrlimit(RLIMIT_NOFILE, &r);
  r.rlim_cur = r.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &r);
  if (r.rlim_cur < 4200) std::printf("warning: open-file limit %lu may be too low for 1000 clients\n", r.rlim_cur);
}

// On standard error: standard output is muted while an agent server runs.
[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "FAILED: %s\n", what.c_str());
  vorl::log::FlushAndExit(1);
}

// Alarms as an SMF of a provincial OMC raises them: a few kinds, varied
// locations and additional texts, some of them not ASCII.
std::vector<service::OmcAlarm> MakeBatch() {
  struct Kind {
    const char* title;
    const char* type;
    int severity;
    const char* problemId;
    const char* problem;
    const char* objectType;
  };
  static const Kind kinds[] = {
      {"SCTP association down", "Communication", 1, "1102", "SCTP link fault", "SctpAssoc"},
      {"N4 heartbeat timeout", "Communication", 2, "2207", "PFCP peer not responding", "N4Peer"},
      {"Board temperature over threshold", "Equipment", 3, "3011", "Temperature high", "Board"},
      {"CPU usage over threshold", "Processing", 4, "4020", "CPU overload", "VNFC"},
      {"NRF registration failed", "Communication", 2, "2301", "NF registration failure", "NfInstance"},
  };
  std::vector<service::OmcAlarm> batch;
  batch.reserve(kAlarms);
  for (int i = 0; i < kAlarms; ++i) {
    const Kind& k = kinds[i % 5];
    service::OmcAlarm a;
    a.AId = 50000 + i;
    a.AlarmSeq = 100001 + i;
    a.AlarmTitle = k.title;
    a.AlarmStatus = 1;
    a.AlarmType = k.type;
    a.OrigSeverity = k.severity;
    char when[32];
    std::snprintf(when, sizeof when, "2026-12-17 %02d:%02d:%02d", 8 + i / 3600, (i / 60) % 60, i % 60);
    a.EventTime = when;
    a.AlarmId = "SMF-SZ_01-" + std::to_string(700000 + i);
    a.SpecificProblemID = k.problemId;
    a.SpecificProblem = k.problem;
    a.NeUID = "SZ_01";
    a.NeName = "SZ-SMF-01";
    a.NeType = "SMF";
    a.ObjectUID = "SZ_01-" + std::string(k.objectType) + "-" + std::to_string(i % 16);
    a.ObjectName = a.NeName;
    a.ObjectType = k.objectType;
    a.LocationInfo = "rack=1,shelf=0,slot=" + std::to_string(i % 14) + ",port=" + std::to_string(i % 4);
    a.AddInfo = "peer=10.12." + std::to_string(i % 250) + "." + std::to_string(7 + i % 200) +
                ":38412; reason=heartbeat timeout after 3 retries; 对端无响应, 请检查传输链路; vnfc=smf-sm-" +
                std::to_string(i % 8) + "; host=<sz-dc2-h" + std::to_string(i % 32) + ">";
    a.PVFlag = "PV";
    a.Province = "gd";
    batch.push_back(std::move(a));
  }
  return batch;
}

// A channel's server as the agent sets it up, on an ephemeral loopback port.
std::unique_ptr<vorl::Server> MakeAgentServer(const std::string& name) {
  vorl::Config c;
  c.Host = "127.0.0.1";
  c.TCPPort = 0;
  c.Name = name;
  c.MaxConn = 3000;
  c.WorkerPoolSize = 10;
  c.LogDir = kLogDir;
  c.LogFile = kLogFile;
  auto s = wiring::NewChannelServer(c, 60s);
  s->Start();
  return s;
}

std::size_t UserCount(core::ChannelManager& m) {
  return m.WithReadLock([](core::ChannelManager::LockedView& v) { return v.Users().size(); });
}

// Logs every connected user of m in as "msg" under a name of its own.
void LoginAll(core::ChannelManager& m) {
  std::vector<std::string> uids;
  m.WithReadLock([&](core::ChannelManager::LockedView& v) {
    for (const auto& [uid, user] : v.Users()) uids.push_back(uid);
  });
  int i = 0;
  for (const auto& uid : uids) {
    if (auto err = m.LoginSuccess(uid, "nbi" + std::to_string(i++), "msg"); !err.ok()) Fail("login: " + err.error().Text());
  }
}

struct Result {
  double seconds = 0;
  double rate = 0;  // alarms x clients per second
};

Result Finish(const fanout::FrameCounters& rx, Clock::time_point t0, int clients, std::uint64_t bytesPerClient,
              const char* what) {
  const std::uint64_t want = static_cast<std::uint64_t>(kAlarms) * static_cast<std::uint64_t>(clients);
  if (!rx.WaitFrames(want, kWaitLimit)) {
    Fail(std::string(what) + ": " + std::to_string(rx.Frames()) + " of " + std::to_string(want) + " frames arrived");
  }
  Result r;
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  r.rate = static_cast<double>(want) / r.seconds;
  // Nothing more may arrive, and every byte of every frame must have.
  std::this_thread::sleep_for(20ms);
  if (rx.Frames() != want || rx.Bytes() != bytesPerClient * static_cast<std::uint64_t>(clients)) {
    Fail(std::string(what) + ": frame/byte totals differ: " + std::to_string(rx.Frames()) + " frames, " +
         std::to_string(rx.Bytes()) + " bytes");
  }
  return r;
}

Result RunAgent(load::ClientLoops& loops, const std::vector<service::OmcAlarm>& batch, int clients,
                std::uint64_t bytesPerClient) {
  const std::string name = "omc-fanout-" + std::to_string(clients);
  core::ChannelManager& m = core::NewManager(name, "SMF#SZ_01", "gd", "dev01");
  auto server = MakeAgentServer(name);
  Result r;
  {
    fanout::FrameCounters rx(loops, server->Port(), clients);
    const auto until = Clock::now() + 20s;
    while (UserCount(m) != static_cast<std::size_t>(clients)) {
      if (Clock::now() > until) Fail("connected users: " + std::to_string(UserCount(m)));
      std::this_thread::sleep_for(1ms);
    }
    LoginAll(m);
    const auto t0 = Clock::now();
    core::SendAlarm(m, batch);
    r = Finish(rx, t0, clients, bytesPerClient, "agent");
  }
  server->Shutdown();
  return r;
}

Result RunBaseline(load::ClientLoops& loops, const std::vector<std::string>& frames, int clients,
                   std::uint64_t bytesPerClient) {
  std::uint16_t port = 0;
  const int lfd = load::ListenRaw(&port);
  Result r;
  {
    fanout::FrameCounters rx(loops, port, clients);
    std::vector<int> fds = load::AcceptRaw(lfd, clients);
    const auto t0 = Clock::now();
    for (const auto& f : frames) {
      for (int fd : fds) {
        std::size_t off = 0;
        while (off < f.size()) {
          const ssize_t k = ::send(fd, f.data() + off, f.size() - off, MSG_NOSIGNAL);
          if (k <= 0) Fail("baseline send");
          off += static_cast<std::size_t>(k);
        }
      }
    }
    r = Finish(rx, t0, clients, bytesPerClient, "baseline");
    load::CloseAll(fds);
  }
  ::close(lfd);
  return r;
}

std::uintmax_t DirBytes(const std::string& dir) {
  std::uintmax_t total = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec)) {
    if (e.is_regular_file(ec)) total += e.file_size(ec);
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
  RaiseFdLimit();
  std::error_code ec;
  std::filesystem::remove_all(kLogDir, ec);
  vorl::log::SwitchToFile(kLogDir, kLogFile);  // as the agent's first server does

  const std::vector<service::OmcAlarm> batch = MakeBatch();
  // The baseline's frames: what the agent writes, built once.
  std::vector<std::string> frames;
  std::uint64_t bytesPerClient = 0;
  const auto now = static_cast<std::uint32_t>(std::time(nullptr));
  for (const auto& a : batch) {
    std::string body = service::GenAlarm(a);
    auto f = dpack::DataPack::PackAt(vorl::Message{omc::RealTimeAlarm, static_cast<std::uint32_t>(body.size()), body},
                                     now);
    if (!f.ok()) Fail("pack: " + f.error().Text());
    bytesPerClient += f->size();
    frames.push_back(std::move(*f));
  }

  load::ClientLoops loops(4);
  std::printf("Fan-out of %d alarms (%.0f bytes per frame on average), loopback, best of %d; log: %s/%s\n", kAlarms,
              static_cast<double>(bytesPerClient) / kAlarms, rounds, kLogDir.c_str(), kLogFile.c_str());
  std::printf("%8s %16s %16s %8s %10s %10s\n", "clients", "agent a*c/s", "baseline a*c/s", "ratio", "agent s",
              "base s");
  std::fflush(stdout);
  for (int clients : {100, 1000}) {
    Result best{0, 0}, bestBase{0, 0};
    for (int i = 0; i < rounds; ++i) {
      // Keep each server's banner out of the report.
      std::fflush(stdout);
      const int savedOut = ::dup(1);
      std::FILE* devnull = std::fopen("/dev/null", "w");
      ::dup2(::fileno(devnull), 1);
      const Result a = RunAgent(loops, batch, clients, bytesPerClient);
      std::fflush(stdout);
      ::dup2(savedOut, 1);
      ::close(savedOut);
      std::fclose(devnull);
      const Result b = RunBaseline(loops, frames, clients, bytesPerClient);
      if (a.rate > best.rate) best = a;
      if (b.rate > bestBase.rate) bestBase = b;
    }
    std::printf("%8d %16.0f %16.0f %8.3f %10.2f %10.2f\n", clients, best.rate, bestBase.rate,
                best.rate / bestBase.rate, best.seconds, bestBase.seconds);
    std::fflush(stdout);
  }
  vorl::log::Flush();
  std::printf("log written: %.0f MiB\n", static_cast<double>(DirBytes(kLogDir)) / (1024.0 * 1024.0));
  std::fflush(stdout);
  vorl::log::FlushAndExit(0);
}
