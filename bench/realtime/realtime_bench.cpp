// Real-time delivery under the simulator: the real quelvane and tamsel
// binaries, N "msg" clients on one channel bound to the simulator's NE.
//
// Measures, while tamsel inserts at full speed: every client receives every
// stored alarm once, in ascending order; the lag between the newest stored
// and the newest pushed alarm (slowest client) sampled every 200 ms; the
// agent's RSS; and, after the simulator stops, how long until delivery rows
// equal frames for every client. With QV_RT_OUTAGE_AT / QV_RT_OUTAGE_S the
// database is stopped (scripts/db.sh stop) at that second for that long
// and started again: no delivery row may be missing, no frame duplicated.
//
// Environment: QV_RT_CLIENTS (1), QV_RT_SECONDS (60), QV_RT_OUTAGE_AT,
// QV_RT_OUTAGE_S, and the server of QV_DB_DIR / QV_DB_PORT /
// QV_DB_PASSWORD (run.sh starts a private one). Prints one result line.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/agent_fixture.h"
#include "support/omc_client.h"
#include "support/process.h"
#include "support/sql.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int EnvInt(const char* name, int def) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::atoi(v) : def;
}

long long SeqOf(const std::string& body) {
  const std::string key = "\"alarmSeq\":";
  const auto at = body.find(key);
  return at == std::string::npos ? -1 : std::atoll(body.c_str() + at + key.size());
}

long long RssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6);
  }
  return 0;
}

// CPU seconds (user and system) the process has used.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = all.rfind(')');  // the name may hold spaces
  if (close == std::string::npos) return 0;
  std::istringstream rest(all.substr(close + 2));
  std::string f;
  unsigned long long ut = 0, st = 0;
  for (int i = 3; i <= 15 && rest >> f; ++i) {
    if (i == 14) ut = std::stoull(f);
    if (i == 15) st = std::stoull(f);
  }
  return static_cast<double>(ut + st) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// One "msg" client's reading thread: counts frames and order faults.
struct Reader {
  testsupport::OmcClient client;
  std::string account;
  std::atomic<long long> frames{0}, last{0}, faults{0}, bytes{0};
  std::mutex mu;
  std::vector<std::pair<long long, long long>> jumps;  // (last, next) where next != last + 1, the first few
  std::thread thread;

  void Run(const std::atomic<bool>& quit) {
    thread = std::thread([this, &quit] {
      // Frames are cut from a buffer of our own: a read that times out in
      // the middle of a frame must not lose its bytes.
      std::string buf;
      char chunk[65536];
      auto beat = Clock::now();
      while (!quit.load()) {
        // A client that only reads would be taken for dead by the idle check.
        if (Clock::now() - beat > 3s) {
          client.Send(8, "reqHeartBeat;reqId=1");
          beat = Clock::now();
        }
        pollfd pfd{client.Fd(), POLLIN, 0};
        if (::poll(&pfd, 1, 200) <= 0) continue;
        const ssize_t k = ::recv(client.Fd(), chunk, sizeof chunk, 0);
        if (k <= 0) {
          if (k == 0) break;  // closed by the agent: the counts will tell
          continue;
        }
        buf.append(chunk, static_cast<std::size_t>(k));
        std::size_t at = 0;
        while (buf.size() - at >= 9) {
          const auto* h = reinterpret_cast<const unsigned char*>(buf.data() + at);
          const std::size_t len = (std::size_t{h[7]} << 8) | h[8];
          if (buf.size() - at < 9 + len) break;
          const unsigned type = h[2];
          if (type == 0) {
            Count(SeqOf(buf.substr(at + 9, len)));
            bytes += static_cast<long long>(9 + len);
          }
          at += 9 + len;
        }
        buf.erase(0, at);
      }
    });
  }

  void Count(long long s) {
    if (s <= last.load()) ++faults;  // a duplicate or out of order
    if (last.load() > 0 && s != last.load() + 1) {
      std::lock_guard lock(mu);
      if (jumps.size() < 8) jumps.emplace_back(last.load(), s);
    }
    last = s;
    ++frames;
  }
};

double Pct(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

bool DbScript(const std::string& cmd, const std::string& dir) {
  testsupport::Process p({"/bin/bash", std::string(QV_SOURCE_DIR) + "/scripts/db.sh", cmd}, dir);
  return p.Wait(120s) == 0;
}

TEST(RealtimeBench, SimulatorAtFullSpeed) {
  const int clients = EnvInt("QV_RT_CLIENTS", 1);
  const int seconds = EnvInt("QV_RT_SECONDS", 60);
  const int outageAt = EnvInt("QV_RT_OUTAGE_AT", -1);
  const int outageS = EnvInt("QV_RT_OUTAGE_S", 0);

  e2e::AgentOptions opts;
  opts.realtimePauseMs = "";  // the real 3 s pause
  e2e::Agent agent("rtbench", opts);
  // The packer logs every frame (about 4 KB a line): keep that off the disk.
  std::filesystem::create_symlink("/dev/null", agent.Dir() + "/stderr.txt");
  for (int s = 1; s <= 5; ++s) agent.AddAlarm(s);  // the simulator's templates
  std::vector<std::unique_ptr<Reader>> readers;
  for (int i = 0; i < clients; ++i) {
    readers.push_back(std::make_unique<Reader>());
    readers.back()->account = "m" + std::to_string(i + 1);
    agent.AddUser(readers.back()->account, "pw");
  }
  if (const char* b = std::getenv("QV_RT_BATCH"); b != nullptr) ::setenv("QV_TEST_RT_BATCH", b, 1);
  agent.Start();
  std::atomic<bool> quit{false};
  for (auto& r : readers) {
    ASSERT_TRUE(r->client.Connect(agent.Port()));
    ASSERT_EQ(e2e::Login(r->client, r->account, "pw", "msg"), "ackLoginAlarm;result=succ;resDesc=succ");
    r->Run(quit);
  }

  // Alarm 6 reaches every client once the loop has found its start (the
  // alarms stored before that are not pushed); only then the simulator
  // starts, from 7.
  agent.AddAlarm(6);
  for (auto& r : readers) {
    for (int i = 0; i < 300 && r->frames.load() == 0; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_EQ(r->last.load(), 6) << r->account;
  }

  // The simulator, its own output (a report line per failed insert during
  // an outage) kept off the disk too.
  const std::string simDir = testsupport::MakeTempDir("rtbench-sim");
  std::filesystem::create_symlink("/dev/null", simDir + "/stdout.txt");
  std::filesystem::create_symlink("/dev/null", simDir + "/stderr.txt");
  const auto params = testsupport::DbFromEnv();
  ::setenv("TAMSEL_DSN", testsupport::Dsn(params, agent.DbName(), "charset=utf8mb4&parseTime=True&loc=Local").c_str(), 1);
  auto sim = std::make_unique<testsupport::Process>(std::vector<std::string>{std::string(QV_BINARY_DIR) + "/tamsel"},
                                                    simDir);

  // Samples: (time, newest stored seq), lag of the slowest client, RSS.
  struct Sample {
    double t;
    long long stored;
  };
  std::vector<Sample> stored;
  std::vector<double> lags;
  long long rssMax = 0;
  const double cpu0 = CpuSeconds(agent.Proc().Pid());
  const auto t0 = Clock::now();
  auto now = [&] { return std::chrono::duration<double>(Clock::now() - t0).count(); };
  std::unique_ptr<testsupport::Sql> sql;
  const std::string maxQ = "SELECT MAX(alarm_seq) FROM `" + agent.DbName() + "`.alarm WHERE ne_type='SMF' AND ne_id='SZ_01'";
  bool outageDone = outageAt < 0;
  while (now() < seconds) {
    if (!outageDone && now() >= outageAt) {
      sql.reset();
      ASSERT_TRUE(DbScript("stop", simDir));
      std::printf("database stopped at %.1f s\n", now());
      std::this_thread::sleep_for(std::chrono::seconds(outageS));
      ASSERT_TRUE(DbScript("start", simDir));
      std::printf("database started again at %.1f s\n", now());
      outageDone = true;
    }
    try {
      if (!sql) sql = std::make_unique<testsupport::Sql>(params);
      const long long s = std::atoll(sql->Scalar(maxQ).c_str());
      const double t = now();
      stored.push_back({t, s});
      long long pushed = s;
      for (auto& r : readers) pushed = std::min(pushed, r->last.load());
      // The slowest client's newest alarm was the newest stored at time tp.
      auto at = std::find_if(stored.begin(), stored.end(), [&](const Sample& x) { return x.stored > pushed; });
      lags.push_back(at == stored.end() ? 0.0 : t - at->t);
    } catch (const std::exception&) {
      sql.reset();  // the server is away; the next sample tries again
    }
    rssMax = std::max(rssMax, RssKb(agent.Proc().Pid()));
    std::this_thread::sleep_for(200ms);
  }
  sim->Signal(SIGKILL);
  sim->Wait(10s);
  const double simStop = now();
  if (!sql) sql = std::make_unique<testsupport::Sql>(params);
  const std::string db = "`" + agent.DbName() + "`";
  const long long want = std::atoll(
      sql->Scalar("SELECT COUNT(*) FROM " + db + ".alarm WHERE ne_type='SMF' AND ne_id='SZ_01' AND alarm_seq > 5").c_str());

  // Every client gets every stored alarm; then rows equal frames.
  double drained = -1;
  bool rowsMatch = false;
  while (now() - simStop < 120) {
    bool all = true;
    for (auto& r : readers) all = all && r->frames.load() >= want;
    if (all) {
      if (drained < 0) drained = now() - simStop;
      // One scan for all clients (op_user has no index).
      std::map<std::string, long long> rowsOf;
      for (const auto& row : sql->Query("SELECT op_user, COUNT(*) FROM " + db + ".nbi_alarm_log GROUP BY op_user")) {
        rowsOf[row.at(0).value_or("")] = std::atoll(row.at(1).value_or("0").c_str());
      }
      rowsMatch = true;
      for (auto& r : readers) rowsMatch = rowsMatch && rowsOf[r->account] == r->frames.load();
      if (rowsMatch) break;
    }
    std::this_thread::sleep_for(100ms);
    rssMax = std::max(rssMax, RssKb(agent.Proc().Pid()));
  }
  const double settled = now() - simStop;
  const double cpu = CpuSeconds(agent.Proc().Pid()) - cpu0;
  std::this_thread::sleep_for(1s);  // anything extra would show now
  quit = true;
  long long framesMin = want, framesMax = 0, faults = 0, rowsMin = -1, rowsMax = 0, framesAll = 0, bytesAll = 0;
  for (auto& r : readers) {
    r->thread.join();
    framesMin = std::min(framesMin, r->frames.load());
    framesMax = std::max(framesMax, r->frames.load());
    faults += r->faults.load();
    framesAll += r->frames.load();
    bytesAll += r->bytes.load();
    const long long rows = std::atoll(
        sql->Scalar("SELECT COUNT(*) FROM " + db + ".nbi_alarm_log WHERE op_user = " + sql->Quote(r->account)).c_str());
    rowsMin = rowsMin < 0 ? rows : std::min(rowsMin, rows);
    rowsMax = std::max(rowsMax, rows);
  }
  const double rate = static_cast<double>(want) / simStop;
  // Jumps in the numbers a client saw, and whether the skipped ones are stored.
  for (auto& r : readers) {
    for (const auto& [a, b] : r->jumps) {
      const std::string n = sql->Scalar("SELECT COUNT(*) FROM " + db + ".alarm WHERE alarm_seq > " + std::to_string(a) +
                                        " AND alarm_seq < " + std::to_string(b));
      std::printf("%s: jump %lld -> %lld, %s stored in between\n", r->account.c_str(), a, b, n.c_str());
    }
  }
  std::printf(
      "clients=%d run=%.0fs alarms=%lld (%.0f/s) frames/client=%lld..%lld order-faults=%lld rows/client=%lld..%lld "
      "lag p50=%.2fs p99=%.2fs max=%.2fs rss-max=%.1fMB drained=%.1fs rows=frames after %.1fs "
      "cpu/frame=%.1fus frame=%lldB%s\n",
      clients, simStop, want, rate, framesMin, framesMax, faults, rowsMin, rowsMax, Pct(lags, 0.5), Pct(lags, 0.99),
      Pct(lags, 1.0), static_cast<double>(rssMax) / 1024.0, drained, settled,
      framesAll > 0 ? cpu * 1e6 / static_cast<double>(framesAll) : 0.0, framesAll > 0 ? bytesAll / framesAll : 0LL,
      outageAt >= 0 ? (" outage=" + std::to_string(outageS) + "s").c_str() : "");
  std::fflush(stdout);
  EXPECT_EQ(framesMin, want);
  EXPECT_EQ(framesMax, want);
  EXPECT_EQ(faults, 0);
  EXPECT_TRUE(rowsMatch);
  EXPECT_EQ(rowsMin, want);
  EXPECT_EQ(rowsMax, want);
}

}  // namespace
