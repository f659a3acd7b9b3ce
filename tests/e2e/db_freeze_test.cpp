// The database server frozen (SIGSTOP) under a running agent: it takes the
// connection, then never answers. With the connection's time-outs the
// real-time pass that holds its channel's lock across the query gives up,
// new connections get past their start hook, a login fails cleanly instead
// of blocking its worker, and delivery goes on once the server runs again.
// The server is one of the test's own (support/private_server.h). And a
// database address where a peer accepts and never speaks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "e2e/agent_fixture.h"
#include "support/loopback.h"
#include "support/private_server.h"

namespace e2e {
namespace {

using testsupport::OmcClient;
using testsupport::SilentListener;
using testsupport::PrivateServer;

TEST(DbFreeze, FrozenServerCostsABoundedDelayAndDeliveryResumes) {
  PrivateServer server;
  ASSERT_TRUE(server.Run("start", server.Port())) << server.LastOutput();

  AgentOptions opts;
  opts.dsnParams = "charset=utf8mb4&parseTime=True&loc=UTC&timeout=1s&readTimeout=1s&writeTimeout=1s";
  Agent agent("dbfreeze", opts);
  agent.AddUser("m1", "pw1");
  agent.AddUser("f1", "pw2");
  for (int s = 1; s <= 3; ++s) agent.AddAlarm(s);
  agent.StartPastLoopStart();
  OmcClient m1;
  ASSERT_TRUE(m1.Connect(agent.Port()));
  ASSERT_EQ(Login(m1, "m1", "pw1", "msg"), "ackLoginAlarm;result=succ;resDesc=succ");
  agent.AddAlarm(4);
  auto a = m1.Read(10s);
  ASSERT_TRUE(a);
  EXPECT_EQ(SeqOf(a->body), 4);

  {
    testsupport::Frozen frozen(server.Pid());
    // The loop meets the silent server within a time-out or two, in its
    // query or while it writes delivery records, and says so.
    auto troubles = [&] {
      const std::string out = agent.Output();
      return Occurrences(out, "db error ") +
             Occurrences(out, "delivery records kept while the database is unreachable");
    };
    const std::size_t before = troubles();
    for (int i = 0; i < 100 && troubles() <= before; ++i) std::this_thread::sleep_for(100ms);
    ASSERT_GT(troubles(), before) << agent.Output();
    // A new connection gets past its start hook, and its login fails
    // cleanly within a few time-outs (Login waits 10 s for the answer).
    OmcClient f1;
    ASSERT_TRUE(f1.Connect(agent.Port()));
    EXPECT_EQ(Login(f1, "f1", "pw2", "ftp"), "ackLoginAlarm;result=fail;resDesc=Incorrect username and password");
    EXPECT_TRUE(agent.WaitForLog("LoginFail Error 2013", 1s)) << agent.Output();
    // The logged-in client is still served.
    ASSERT_TRUE(m1.Send(8, "x;reqId=7"));
    auto beat = m1.Read(10s);
    ASSERT_TRUE(beat);
    EXPECT_EQ(beat->body, "ackHeartBeat;reqId=7");
  }

  // Running again: the loop goes on from its sequence, logins succeed.
  agent.AddAlarm(5);
  auto b = m1.Read(15s);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->type, 0);
  EXPECT_EQ(SeqOf(b->body), 5);
  OmcClient f2;
  ASSERT_TRUE(f2.Connect(agent.Port()));
  EXPECT_EQ(Login(f2, "f1", "pw2", "ftp"), "ackLoginAlarm;result=succ;resDesc=succ");
  EXPECT_TRUE(agent.Proc().Running());
}

TEST(DbFreeze, SilentPeerEndsStartUpAfterTheConnectTimeout) {
  SilentListener silent;
  AgentOptions opts;
  opts.dsnParams = "charset=utf8mb4&parseTime=True&loc=UTC&timeout=1s";
  Agent agent("dbsilent", opts);
  {
    testsupport::EnvOverride env;  // the agent's connection string names the silent port
    env.Set("QV_DB_PORT", std::to_string(silent.Port()));
    agent.StartNoWait();
  }
  EXPECT_EQ(agent.Proc().Wait(10s), 2) << agent.Output();
  EXPECT_NE(agent.Output().find("failed to initialize database, got error Error 2013"), std::string::npos)
      << agent.Output();
}

}  // namespace
}  // namespace e2e
