// Heartbeat flooders against the real agent: a client on the same worker as
// the flooders measures its heartbeat round trips while 0, 1 and 10 clients
// send heartbeats as fast as they can and never read; the agent's resident
// memory and open descriptors are sampled before, during and after each
// flood. The agent runs with its default send limits (8 MiB, 10 s) and its
// log in a file, as in production.
//
// Needs the project's MariaDB (QV_DB_PORT, QV_DB_PASSWORD).
// Usage: qv_flood [seconds-of-the-quiet-phase]
#include <dirent.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/flooder.h"
#include "support/omc_client.h"
#include "support/process.h"
#include "support/sql.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

long RssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

long OpenFds(pid_t pid) {
  long n = 0;
  if (DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    while (const dirent* e = ::readdir(d)) n += e->d_name[0] != '.' ? 1 : 0;
    ::closedir(d);
  }
  return n;
}

struct Sample {
  long rss = 0, fds = 0;
};

// Peak memory and descriptors of the agent while it runs.
class Sampler {
 public:
  explicit Sampler(pid_t pid) : pid_(pid), thread_([this] { Run(); }) {}
  ~Sampler() {
    quit_ = true;
    thread_.join();
  }
  Sample Peak() const { return {peakRss_.load(), peakFds_.load()}; }

 private:
  void Run() {
    while (!quit_) {
      peakRss_ = std::max(peakRss_.load(), RssKiB(pid_));
      peakFds_ = std::max(peakFds_.load(), OpenFds(pid_));
      std::this_thread::sleep_for(50ms);
    }
  }
  pid_t pid_;
  std::atomic<bool> quit_{false};
  std::atomic<long> peakRss_{0}, peakFds_{0};
  std::thread thread_;
};

// Heartbeat round trips of one client, in microseconds, until stop() says so.
template <class Stop>
std::vector<double> Beats(testsupport::OmcClient& c, Stop stop) {
  std::vector<double> us;
  for (int id = 0; !stop(); ++id) {
    const auto t0 = Clock::now();
    if (!c.Send(8, "hb;reqId=" + std::to_string(id))) break;
    auto f = c.Read(30s);
    if (!f) {
      std::fprintf(stderr, "no heartbeat answer within 30 s\n");
      break;
    }
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    std::this_thread::sleep_for(2ms);
  }
  return us;
}

double Pct(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  const auto quiet = std::chrono::seconds(argc > 1 ? std::atoi(argv[1]) : 5);
  const auto params = testsupport::DbFromEnv();
  const std::string db = "omc_flood_bench_" + std::to_string(::getpid());
  const std::string dir = "/tmp/qv-flood-bench-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  testsupport::Sql sql(params);
  sql.CreateSchemaDb(db);

  const int port = testsupport::FreePort();
  std::ofstream(dir + "/vorl.json") << "{\"mysql\":\"" << testsupport::Dsn(params, db) << "\",\"ftp_root\":\"" << dir
                                    << "/ftp\",\"channel\":[{\"tcp_port\":" << port
                                    << ",\"bind_flag\":\"SMF#SZ_01\",\"province\":\"gd\",\"device_code\":\"d1\"}],"
                                    << "\"heartbeat_max\":3600,\"log_dir\":\"" << dir
                                    << "/log\",\"log_file\":\"agent.log\"}";
  for (const char* v : {"QV_TEST_IDLE_PERIOD_MS", "QV_TEST_RT_PAUSE_MS", "QV_TEST_SEND_MAX_BYTES",
                        "QV_TEST_SEND_GUEST_MAX_BYTES", "QV_TEST_SEND_STALL_MS"}) {
    ::unsetenv(v);
  }
  testsupport::Process agent({std::string(QV_BINARY_DIR) + "/quelvane", "-c", dir + "/vorl.json"}, dir);
  for (int i = 0; i < 500 && !testsupport::PortListening(port); ++i) std::this_thread::sleep_for(20ms);
  const pid_t pid = agent.Pid();

  // Connection 1 measures; flooders get ids 11, 21, ... (the same worker):
  // ids between are taken by connections opened and closed at once.
  std::uint64_t nextID = 1;
  testsupport::OmcClient norm;
  if (!norm.Connect(port)) {
    std::fprintf(stderr, "cannot connect to the agent\n");
    return 1;
  }
  ++nextID;
  auto skipTo = [&](std::uint64_t id) {
    for (; nextID < id; ++nextID) {
      testsupport::OmcClient c;
      c.Connect(port);
    }
  };

  // The next id on the measuring client's worker (id % 10 == 1).
  auto sameWorker = [&] {
    std::uint64_t id = nextID;
    while (id % 10 != 1) ++id;
    return id;
  };
  // Warm-up: connections spread over every event loop, so each has made its
  // lasting descriptors before the first count.
  skipTo(sameWorker());
  std::this_thread::sleep_for(1s);

  std::printf("%-10s %9s %9s %9s %8s | %10s %10s %10s | %6s %6s %6s | %6s\n", "flooders", "p50 us", "p99 us",
              "max us", "beats", "rss before", "rss peak", "rss after", "fd bef", "fd peak", "fd aft", "secs");
  for (const int n : {0, 1, 10}) {
    std::this_thread::sleep_for(1s);  // the agent settles (closed fillers, freed queues)
    const Sample before{RssKiB(pid), OpenFds(pid)};
    std::vector<std::unique_ptr<testsupport::Flooder>> flooders;
    for (int i = 0; i < n; ++i) {
      skipTo(sameWorker());
      flooders.push_back(std::make_unique<testsupport::Flooder>(port));
      ++nextID;
    }
    const auto t0 = Clock::now();
    std::vector<double> rtt;
    Sample peak;
    {
      Sampler sampler(pid);
      for (auto& f : flooders) f->Start();
      for (auto& f : flooders) f->WaitBlocked(30s);
      rtt = Beats(norm, [&] {
        if (n == 0) return Clock::now() - t0 > quiet;
        return std::all_of(flooders.begin(), flooders.end(), [](const auto& f) { return f->WaitEnded(0ms); }) ||
               Clock::now() - t0 > 120s;
      });
      peak = sampler.Peak();
    }
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    flooders.clear();
    std::this_thread::sleep_for(2s);  // the stop sequences finish
    const Sample after{RssKiB(pid), OpenFds(pid)};
    std::printf("%-10d %9.0f %9.0f %9.0f %8zu | %10ld %10ld %10ld | %6ld %6ld %6ld | %6.1f\n", n, Pct(rtt, 0.50),
                Pct(rtt, 0.99), Pct(rtt, 1.0), rtt.size(), before.rss, peak.rss, after.rss, before.fds, peak.fds,
                after.fds, secs);
    std::fflush(stdout);
  }

  if (std::getenv("QV_FLOOD_LIST_FDS")) std::system(("ls -l /proc/" + std::to_string(pid) + "/fd").c_str());
  agent.Signal(SIGKILL);
  agent.Wait(5s);
  sql.Exec("DROP DATABASE IF EXISTS `" + db + "`");
  std::filesystem::remove_all(dir);
  return 0;
}
