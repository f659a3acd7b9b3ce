// Connections to a server that does not answer: time-outs of their own when
// the connection string names none, a frozen server, a peer that accepts
// and never speaks, a TCP connection that comes back to itself, and a pool
// whose connections are all held.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "orm/conn.h"
#include "orm/db.h"
#include "orm/dsn.h"
#include "orm/pool.h"
#include "support/db_env.h"
#include "support/loopback.h"
#include "support/private_server.h"
#include "support/process.h"
#include "support/self_connect.h"

using namespace std::chrono_literals;

namespace {

using testsupport::PortBindable;
using testsupport::SilentListener;

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::string DsnTo(int port, const std::string& params) {
  return "root:" + qvtest::DbPassword() + "@tcp(127.0.0.1:" + std::to_string(port) + ")/?" + params;
}

struct TimeoutCase {
  const char* params;
  int connect, read, write;
};

TEST(ConnTimeouts, OwnDefaultsWhereTheStringNamesNone) {
  const TimeoutCase cases[] = {
      {"parseTime=true", 10, 30, 30},
      {"timeout=1s&readTimeout=2s&writeTimeout=3s", 1, 2, 3},
      {"readTimeout=500ms", 10, 1, 30},
      {"timeout=0s", 10, 30, 30},
  };
  for (const auto& c : cases) {
    auto cfg = orm::ParseDSN(std::string("/d?") + c.params);
    ASSERT_TRUE(cfg.ok()) << c.params;
    const orm::Timeouts t = orm::EffectiveTimeouts(*cfg);
    EXPECT_EQ(t.connect.count(), c.connect) << c.params;
    EXPECT_EQ(t.read.count(), c.read) << c.params;
    EXPECT_EQ(t.write.count(), c.write) << c.params;
  }
}

TEST(ConnTimeouts, PeerThatNeverSpeaksFailsTheOpenAfterTheConnectTimeout) {
  SilentListener silent;
  qvtest::ReportLog log;
  const auto start = Clock::now();
  auto db = orm::DB::Open(DsnTo(silent.Port(), "timeout=1s&readTimeout=1s&writeTimeout=1s"), log.Options());
  const double took = SecondsSince(start);
  ASSERT_FALSE(db.ok());
  EXPECT_NE(db.error().Text().find("Error 2013"), std::string::npos) << db.error().Text();
  EXPECT_GE(took, 0.9);
  EXPECT_LT(took, 4.0);
}

TEST(ConnTimeouts, SelfConnectIsResetAndFailsAtOnce) {
  const int port = testsupport::FreePort();  // nothing listens there
  qvtest::ReportLog log;
  testing::internal::CaptureStderr();
  auto self = std::make_unique<testsupport::SelfConnect>(port);
  const auto start = Clock::now();
  // A connect time-out long enough that only the check ends the wait soon.
  auto db = orm::DB::Open(DsnTo(port, "timeout=8s&readTimeout=8s"), log.Options());
  const double took = SecondsSince(start);
  self.reset();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error().Text(), "Error 2003 (HY000): Can't connect to server on '127.0.0.1:" + std::to_string(port) +
                                   "' (connected to itself)");
  EXPECT_LT(took, 2.0);
  EXPECT_NE(err.find("[mysql] "), std::string::npos) << err;
  EXPECT_NE(err.find("connection to 127.0.0.1:" + std::to_string(port) + " came back to itself; closed"),
            std::string::npos)
      << err;
  // Nothing stays on the port: a server could listen there now.
  EXPECT_TRUE(PortBindable(port));
}

TEST(ConnTimeouts, PoolWaitForAHeldConnectionIsBounded) {
  auto cfg = orm::ParseDSN(qvtest::Dsn("", "timeout=1s&readTimeout=1s&writeTimeout=1s"));
  ASSERT_TRUE(cfg.ok());
  orm::Pool pool(*cfg);
  pool.SetMaxOpen(1);
  EXPECT_EQ(pool.WaitLimit().count(), 3);
  {
    auto held = pool.Acquire();
    ASSERT_TRUE(held.ok()) << held.error().Text();
    const auto start = Clock::now();
    auto next = pool.Acquire();
    const double took = SecondsSince(start);
    ASSERT_FALSE(next.ok());
    EXPECT_EQ(next.error().Text(), "connection pool: no connection came free within 3s");
    EXPECT_GE(took, 2.9);
    EXPECT_LT(took, 6.0);
    EXPECT_EQ(pool.Stats().in_use, 1);
  }
  auto again = pool.Acquire();
  ASSERT_TRUE(again.ok()) << again.error().Text();
  EXPECT_TRUE((*again)->Ping().ok());
}

// The statement on a frozen server fails after one read time-out, plus one
// connect time-out when it is sent again on a fresh connection, never a
// multiple (the figures the defaults' comment relies on); a fresh open
// fails after the connect time-out; once the server runs again the handle
// works.
TEST(ConnTimeouts, FrozenServerCostsOneTimeoutPerWait) {
  testsupport::PrivateServer server;
  ASSERT_TRUE(server.Run("start", server.Port())) << server.LastOutput();
  qvtest::ReportLog log;
  const std::string dsn = DsnTo(server.Port(), "timeout=1s&readTimeout=1s&writeTimeout=1s");
  auto db = orm::DB::Open(dsn, log.Options());
  ASSERT_TRUE(db.ok()) << db.error().Text();
  ASSERT_TRUE((*db)->Raw("SELECT 1").ok());
  {
    testsupport::Frozen frozen(server.Pid());
    auto start = Clock::now();
    auto rs = (*db)->Raw("SELECT 1");
    const double query = SecondsSince(start);
    ASSERT_FALSE(rs.ok());
    EXPECT_GE(query, 0.9);
    EXPECT_LT(query, 3.5) << "read time-out is waited more than once";
    start = Clock::now();
    auto other = orm::DB::Open(dsn, log.Options());
    const double open = SecondsSince(start);
    EXPECT_FALSE(other.ok());
    EXPECT_GE(open, 0.9);
    EXPECT_LT(open, 3.5);
    std::printf("frozen server: query failed after %.2f s, open after %.2f s (1 s time-outs)\n", query, open);
  }
  auto rs = (*db)->Raw("SELECT 1");
  EXPECT_TRUE(rs.ok()) << rs.error().Text();
}

}  // namespace
