// The database server stopped and started again under a running agent. The
// test runs a MariaDB server of its own (scripts/db.sh on a data folder in
// a temp dir, a free port, the shared server's password), so the server
// that other tests use in parallel is never touched.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/agent_fixture.h"
#include "support/private_server.h"

namespace e2e {
namespace {

using testsupport::OmcClient;
using testsupport::PrivateServer;

// Delivery rows of alarm seq for user m1, once at least one is there (or
// after the time limit).
long long DeliveryRows(Agent& agent, long long seq) {
  const std::string q = "SELECT COUNT(*) FROM `" + agent.DbName() + "`.nbi_alarm_log WHERE op_user = 'm1' AND alarm_seq = " +
                        std::to_string(seq);
  long long n = 0;
  for (int i = 0; i < 100; ++i) {
    n = std::atoll(agent.Db().Scalar(q).c_str());
    if (n > 0) break;
    std::this_thread::sleep_for(100ms);
  }
  return n;
}

TEST(DbRestart, AgentStaysUpAndResumesDeliveryFromItsSequence) {
  PrivateServer server;
  ASSERT_TRUE(server.Run("start", server.Port())) << server.LastOutput();

  Agent agent("dbrestart", {});
  agent.AddUser("m1", "pw1");
  for (int s = 1; s <= 3; ++s) agent.AddAlarm(s);
  agent.StartPastLoopStart();  // the loop's start is 4
  OmcClient m1;
  ASSERT_TRUE(m1.Connect(agent.Port()));
  ASSERT_EQ(Login(m1, "m1", "pw1", "msg"), "ackLoginAlarm;result=succ;resDesc=succ");

  agent.AddAlarm(4);
  auto a = m1.Read(10s);
  ASSERT_TRUE(a);
  EXPECT_EQ(SeqOf(a->body), 4);
  ASSERT_EQ(DeliveryRows(agent, 4), 1);

  // Server down: every pass logs its failure, the agent goes on serving.
  const std::size_t errorsBefore = Occurrences(agent.Output(), "db error ");
  ASSERT_TRUE(server.Run("stop", server.Port())) << server.LastOutput();
  for (int i = 0; i < 150 && Occurrences(agent.Output(), "db error ") < errorsBefore + 3; ++i) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_GE(Occurrences(agent.Output(), "db error "), errorsBefore + 3);
  ASSERT_TRUE(agent.Proc().Running());
  ASSERT_TRUE(m1.Send(8, "x;reqId=42"));
  auto beat = m1.Read(5s);
  ASSERT_TRUE(beat);
  EXPECT_EQ(beat->type, 9);
  EXPECT_EQ(beat->body, "ackHeartBeat;reqId=42");

  // Alarm 5 is stored while the agent still cannot reach the server (it is
  // up on another port meanwhile), so only a loop that kept its sequence
  // delivers it; one that started over would skip what is stored.
  const int sidePort = testsupport::FreePort();
  ASSERT_TRUE(server.Run("start", sidePort)) << server.LastOutput();
  ::setenv("QV_DB_PORT", std::to_string(sidePort).c_str(), 1);
  agent.ReconnectDb();
  agent.AddAlarm(5);
  ::setenv("QV_DB_PORT", std::to_string(server.Port()).c_str(), 1);
  ASSERT_TRUE(server.Run("stop", sidePort)) << server.LastOutput();

  ASSERT_TRUE(server.Run("start", server.Port())) << server.LastOutput();
  agent.ReconnectDb();
  auto b = m1.Read(15s);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->type, 0);
  EXPECT_EQ(SeqOf(b->body), 5);  // not 4 again
  EXPECT_EQ(DeliveryRows(agent, 5), 1);

  // Delivery goes on as before.
  agent.AddAlarm(6);
  auto c = m1.Read(10s);
  ASSERT_TRUE(c);
  EXPECT_EQ(SeqOf(c->body), 6);
  EXPECT_EQ(DeliveryRows(agent, 6), 1);
  EXPECT_FALSE(m1.Read(500ms));  // nothing pushed twice
  EXPECT_EQ(DeliveryRows(agent, 4), 1);
  EXPECT_EQ(DeliveryRows(agent, 5), 1);
  EXPECT_TRUE(agent.Proc().Running());
}

}  // namespace
}  // namespace e2e
