// Clients that send heartbeats as fast as they can and never read, against
// the real agent: the others on the same worker are still served, "msg"
// clients still get every alarm, and each flooder is dropped alone with one
// error line, its descriptors and connection given back.
#include <dirent.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "e2e/agent_fixture.h"
#include "support/flooder.h"
#include "support/log_tail.h"

namespace e2e {
namespace {

using testsupport::Flooder;
using testsupport::LogTail;
using testsupport::OmcClient;

// Generous for sanitizer builds; the agent answers in milliseconds.
constexpr auto kPrompt = 3s;

std::size_t OpenFds(pid_t pid) {
  std::size_t n = 0;
  if (DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    while (const dirent* e = ::readdir(d)) {
      if (e->d_name[0] != '.') ++n;
    }
    ::closedir(d);
  }
  return n;
}

// Lines that report a connection stopped at a send limit.
std::size_t LimitLines(LogTail& log, std::uint64_t connID) {
  log.Poll();
  const std::string conn = "connection " + std::to_string(connID) + " (127.0.0.1:";
  std::size_t n = 0;
  for (const auto& l : log.Lines()) {
    if (l.find("[ERROR]") != std::string::npos && l.find(conn) != std::string::npos &&
        l.find("connection stopped") != std::string::npos) {
      ++n;
    }
  }
  return n;
}

// The conn num of the last removal line, or -1.
int LastConnNum(LogTail& log) {
  log.Poll();
  const std::string key = "successfully: conn num = ";
  for (auto it = log.Lines().rbegin(); it != log.Lines().rend(); ++it) {
    const auto at = it->find(key);
    if (at != std::string::npos && it->find("Remove") != std::string::npos) return std::stoi(it->substr(at + key.size()));
  }
  return -1;
}

// The flood makes the agent write hundreds of megabytes of debug lines:
// kept for a failed test, dropped once it passed.
void DropLogIfPassed(const Agent& agent) {
  if (!::testing::Test::HasFailure()) std::filesystem::remove(agent.Dir() + "/stderr.txt");
}

// A heartbeat and its answer.
bool Beat(OmcClient& c, int id) {
  if (!c.Send(8, "hb;reqId=" + std::to_string(id))) return false;
  auto f = c.Read(kPrompt);
  return f && f->type == 9 && f->body == "ackHeartBeat;reqId=" + std::to_string(id);
}

// Inserts alarms until the "msg" client receives one (the channel's loop has
// found its start then); returns the next free sequence number.
long long WaitDeliveryStarted(Agent& agent, OmcClient& msg) {
  for (long long seq = 100; seq < 140; ++seq) {
    agent.AddAlarm(seq);
    if (auto f = msg.Read(1s)) {
      EXPECT_EQ(f->type, 0);
      while (msg.Read(300ms)) {
      }
      return seq + 1;
    }
  }
  ADD_FAILURE() << "no alarm ever pushed";
  return 0;
}

TEST(Flood, ClientThatNeverReadsStallsNoOneOnItsWorker) {
  AgentOptions opts;
  opts.sendStallMs = "5000";              // the flooder is dropped for its stall...
  opts.sendMaxBytes = "268435456";        // ...not for its cap
  opts.sendGuestMaxBytes = "268435456";   // (it never logs in)
  opts.heartbeatMax = 3600;            // the idle check leaves the quiet clients alone
  Agent agent("flood1", opts);
  agent.AddUser("norm", "pw-n");
  agent.AddUser("watch", "pw-w");
  agent.AddAlarm(1);
  agent.Start();

  // Connection ids count from 1 in accept order: 1 floods; 11 and 21 share
  // its worker (id % 10); the others only fill the ids between. Answers of
  // 1 KiB fill the kernel's buffers for the flooder (their size differs from
  // host to host) after thousands of requests, not millions, and the cap
  // above only after far longer than the stall limit.
  Flooder flooder(agent.Port(), 1024);
  ASSERT_TRUE(flooder.Connected());
  ASSERT_TRUE(agent.WaitForLog("====> User uID = "));
  std::vector<std::unique_ptr<OmcClient>> fill;
  OmcClient norm, watch;
  for (int id = 2; id <= 21; ++id) {
    OmcClient* c = id == 11 ? &norm : id == 21 ? &watch : fill.emplace_back(std::make_unique<OmcClient>()).get();
    ASSERT_TRUE(c->Connect(agent.Port()));
    ASSERT_TRUE(agent.WaitForLog("connection add to ConnManager successfully: conn num = " + std::to_string(id)));
  }
  ASSERT_EQ(Login(watch, "watch", "pw-w", "msg"), "ackLoginAlarm;result=succ;resDesc=succ");
  long long seq = WaitDeliveryStarted(agent, watch);

  flooder.Start();
  ASSERT_TRUE(flooder.WaitBlocked(10s));  // the agent can no longer keep up with it

  // Same worker: login and heartbeats answered at once.
  ASSERT_EQ(Login(norm, "norm", "pw-n", "ftp"), "ackLoginAlarm;result=succ;resDesc=succ");
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(Beat(norm, i)) << "heartbeat " << i;
  // Every new alarm reaches the "msg" client, in order.
  const long long first = seq;
  for (int i = 0; i < 20; ++i) agent.AddAlarm(seq++);
  for (long long want = first; want < seq; ++want) {
    auto f = watch.Read(10s);
    ASSERT_TRUE(f) << "alarm " << want;
    ASSERT_EQ(f->type, 0);
    ASSERT_EQ(f->body.rfind("{\"alarmSeq\":" + std::to_string(want) + ",", 0), 0u) << f->body.substr(0, 40);
  }

  // The flooder alone is dropped, with one error line.
  ASSERT_TRUE(flooder.WaitEnded(120s));
  LogTail log(agent.Dir() + "/stderr.txt");
  ASSERT_TRUE(log.WaitFor("Conn Stop()...ConnID = 1", 10s));
  EXPECT_EQ(LimitLines(log, 1), 1u);
  EXPECT_EQ(log.Count("no send progress on connection 1 (127.0.0.1:"), 1u);
  for (std::uint64_t id = 2; id <= 21; ++id) EXPECT_EQ(LimitLines(log, id), 0u) << id;
  EXPECT_EQ(log.Count("Conn Stop()"), 1u);
  EXPECT_TRUE(Beat(norm, 99));

  // A delivery row for every pushed alarm.
  std::vector<testsupport::Row> rows;
  for (int i = 0; i < 100; ++i) {
    rows = agent.Db().Query("SELECT alarm_seq FROM `" + agent.DbName() +
                            "`.nbi_alarm_log WHERE op_user = 'watch' AND alarm_seq >= " + std::to_string(first) +
                            " ORDER BY alarm_seq");
    if (rows.size() >= 20) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(rows.size(), 20u);
  EXPECT_EQ(*rows.front()[0], std::to_string(first));
  EXPECT_EQ(*rows.back()[0], std::to_string(seq - 1));
  DropLogIfPassed(agent);
}

TEST(Flood, TenFloodersAreDroppedAndGiveBackTheirDescriptors) {
  AgentOptions opts;
  // Dropped at the cap of a client not logged in (64 KiB); the close waits
  // up to the stall limit for the rest of a frame the flooder has begun.
  opts.sendStallMs = "2000";
  opts.heartbeatMax = 3600;
  Agent agent("flood10", opts);
  agent.AddUser("norm", "pw-n");
  agent.Start();

  OmcClient norm;  // connection 1; flooder 21 shares its worker
  ASSERT_TRUE(norm.Connect(agent.Port()));
  ASSERT_EQ(Login(norm, "norm", "pw-n", "ftp"), "ackLoginAlarm;result=succ;resDesc=succ");
  ASSERT_TRUE(Beat(norm, 0));
  // Ten ordinary clients come and go first: every event loop of the agent
  // then has made its lasting descriptors, so the count below is the level.
  for (int id = 2; id <= 11; ++id) {
    OmcClient c;
    ASSERT_TRUE(c.Connect(agent.Port()));
    ASSERT_TRUE(Beat(c, id));
    c.Close();
    ASSERT_TRUE(agent.WaitForLog("Conn Stop()...ConnID = " + std::to_string(id) + "\n"));
  }
  const std::size_t fdsBefore = OpenFds(agent.Proc().Pid());

  {
    std::vector<std::unique_ptr<Flooder>> flooders;
    for (int i = 0; i < 10; ++i) {
      // Answers of 16 KiB: the kernel's buffers for the flooder fill after
      // a few hundred requests, not tens of thousands.
      flooders.push_back(std::make_unique<Flooder>(agent.Port(), 16 * 1024));
      ASSERT_TRUE(flooders.back()->Connected());
    }
    ASSERT_TRUE(agent.WaitForLog("add to ConnManager successfully: conn num = 11"));
    for (auto& f : flooders) f->Start();
    for (int i = 1; i <= 20; ++i) ASSERT_TRUE(Beat(norm, i)) << "heartbeat " << i;
    for (auto& f : flooders) ASSERT_TRUE(f->WaitEnded(300s));
  }

  // Each flooder's stop ran (hook, removal), and only theirs.
  LogTail log(agent.Dir() + "/stderr.txt");
  for (int id = 12; id <= 21; ++id) {
    ASSERT_TRUE(log.WaitFor("Conn Stop()...ConnID = " + std::to_string(id), 10s)) << id;
    EXPECT_EQ(LimitLines(log, static_cast<std::uint64_t>(id)), 1u) << id;
  }
  EXPECT_EQ(LimitLines(log, 1), 0u);
  EXPECT_EQ(log.Count(" left ====="), 20u);  // the ten ordinary clients, then the flooders
  EXPECT_EQ(LastConnNum(log), 1);

  // Descriptors back to their level (polled: the kernel may lag a moment).
  std::size_t fds = 0;
  for (int i = 0; i < 200 && (fds = OpenFds(agent.Proc().Pid())) != fdsBefore; ++i) std::this_thread::sleep_for(25ms);
  EXPECT_EQ(fds, fdsBefore);
  EXPECT_TRUE(Beat(norm, 99));
  DropLogIfPassed(agent);
}

}  // namespace
}  // namespace e2e
