// Clients that pipeline a burst of logins for an unknown account in one
// write, against the real agent: each burst costs the agent three password
// checks, after which its connection closes, and a logged-in client that
// shares a worker with one of them has its heartbeats answered meanwhile.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "e2e/agent_fixture.h"
#include "support/log_tail.h"

namespace e2e {
namespace {

using testsupport::LogTail;
using testsupport::OmcClient;

constexpr int kBursters = 4;
constexpr int kLoginsPerBurst = 1024;

TEST(LoginBurst, PipelinedFailedLoginsStopAtTheThirdAndHoldUpNoOne) {
  AgentOptions opts;
  opts.heartbeatMax = 3600;
  Agent agent("login_burst", opts);
  agent.AddUser("norm", "pw-n");
  agent.Start();

  // Connection ids count from 1 in accept order: norm is 1, quiet clients
  // fill 2 to 10, and the first burster, 11, shares norm's worker (id % 10).
  OmcClient norm;
  ASSERT_TRUE(norm.Connect(agent.Port()));
  ASSERT_EQ(Login(norm, "norm", "pw-n", "msg"), "ackLoginAlarm;result=succ;resDesc=succ");
  std::vector<std::unique_ptr<OmcClient>> quiet;
  for (int id = 2; id <= 10; ++id) {
    ASSERT_TRUE(quiet.emplace_back(std::make_unique<OmcClient>())->Connect(agent.Port()));
    ASSERT_TRUE(agent.WaitForLog("connection add to ConnManager successfully: conn num = " + std::to_string(id)));
  }

  std::string burst;
  for (int i = 0; i < kLoginsPerBurst; ++i) {
    burst += testsupport::EncodeFrame(1, "reqLoginAlarm;user=ghost;key=k" + std::to_string(i) + ";type=msg");
  }
  std::vector<std::unique_ptr<OmcClient>> bursters;
  for (int id = 11; id < 11 + kBursters; ++id) {
    auto& c = bursters.emplace_back(std::make_unique<OmcClient>());
    ASSERT_TRUE(c->Connect(agent.Port()));
    // The whole burst fits in the send buffer, whatever the agent reads.
    const int sndbuf = 1 << 20;
    ASSERT_EQ(::setsockopt(c->Fd(), SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf), 0);
    ASSERT_TRUE(agent.WaitForLog("connection add to ConnManager successfully: conn num = " + std::to_string(id)));
  }
  for (auto& c : bursters) ASSERT_TRUE(c->SendRaw(burst));

  // Heartbeats of the logged-in client while the bursts are handled.
  auto worst = std::chrono::steady_clock::duration::zero();
  for (int i = 0; i < 20; ++i) {
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(norm.Send(8, "hb;reqId=" + std::to_string(i)));
    auto f = norm.Read(10s);
    ASSERT_TRUE(f) << "heartbeat " << i;
    ASSERT_EQ(f->body, "ackHeartBeat;reqId=" + std::to_string(i));
    worst = std::max(worst, std::chrono::steady_clock::now() - sent);
  }
  std::printf("[ figure   ] worst heartbeat round trip during %d bursts of %d logins: %.1f ms\n", kBursters,
              kLoginsPerBurst, std::chrono::duration<double, std::milli>(worst).count());
  EXPECT_LT(worst, 2s);

  // Each burster is closed after its third failure; no further login of it
  // is checked.
  for (auto& c : bursters) EXPECT_TRUE(c->WaitClosed(10s));
  LogTail log(agent.Dir() + "/stderr.txt");
  for (int id = 11; id < 11 + kBursters; ++id) {
    ASSERT_TRUE(log.WaitFor("Conn Stop()...ConnID = " + std::to_string(id), 10s)) << id;
  }
  log.Poll();
  EXPECT_EQ(log.Count("LoginFail record not found"), 3u * kBursters);
  EXPECT_EQ(log.Count("LoginFail "), 3u * kBursters);
  std::printf("[ figure   ] connections whose queued logins were dropped unrun: %zu\n",
              log.Count("queued requests dropped unrun after the stop"));
  ASSERT_TRUE(norm.Send(8, "hb;reqId=99"));
  auto f = norm.Read(10s);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->body, "ackHeartBeat;reqId=99");
}

}  // namespace
}  // namespace e2e
