/*
 * Tests db::Init, which opens the process-wide database client from a DSN. The success case checks
 * the pool limits and that a model query runs, then clears the global client. The failure cases
 * cover bad credentials, an unreachable port, malformed DSNs and an unknown database. For each,
 * they check what Init returns, prints to stdout and logs to stderr, with output captured around
 * every call.
 */
#include "db/mysql.h"

#include <gtest/gtest.h>

#include "model/alarm.h"
#include "support/db_env.h"

namespace {

TEST(DbInit, OpensTheGlobalClientWithThePoolLimits) {
  qvtest::TestDatabase tdb("omc_db_test_db");
  testing::internal::CaptureStdout();
  auto err = db::Init(tdb.Dsn("charset=utf8mb4&parseTime=True&loc=Local"));
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(err.ok()) << err.error().Text();
  // A successful open prints nothing.
  EXPECT_EQ(out, "");
  auto stats = db::Client().Stats();
  EXPECT_EQ(stats.max_open, 20);
  EXPECT_EQ(stats.max_idle, 10);
  std::vector<model::Alarm> v;
  EXPECT_TRUE(db::Client().Model<model::Alarm>().Find(v).ok());
  // Clearing the global client keeps later tests from using this test database's connection.
  db::SetClient(nullptr);
}

// Every way an open can fail reports and logs without the password.
TEST(DbInit, FailuresNeverShowThePassword) {
  const std::string pw = "Xq7-never-shown";
  const std::string port = std::to_string(qvtest::DbPort());
  // logged_dsn is the DSN as it must appear in the stderr line. The ":password" part is dropped,
  // and a DSN that cannot be parsed appears only as "<malformed connection string>".
  const struct {
    std::string dsn;
    std::string logged_dsn;
    std::string error_part;
  } cases[] = {
      {"root:" + pw + "@tcp(127.0.0.1:" + port + ")/omc_db?parseTime=true",
       "root@tcp(127.0.0.1:" + port + ")/omc_db?parseTime=true", "Error 1045 (28000): Access denied for user 'root'"},
      {"root:" + pw + "@tcp(127.0.0.1:1)/omc_db?parseTime=true", "root@tcp(127.0.0.1:1)/omc_db?parseTime=true",
       "Error 2002 (HY000)"},
      {"root:" + pw + "@tcp(127.0.0.1:" + port + ")/omc_db?parseTime=maybe",
       "<malformed connection string>", "invalid DSN: parseTime: invalid bool value"},
      {"root:" + pw + "@tcp(127.0.0.1:" + port + ")", "<malformed connection string>",
       "invalid DSN: missing the slash separating the database name"},
      {"root:" + qvtest::DbPassword() + "@tcp(127.0.0.1:" + port + ")/no_such_db_qv",
       "root@tcp(127.0.0.1:" + port + ")/no_such_db_qv", "Error 1049 (42000): Unknown database 'no_such_db_qv'"},
      {"root:" + pw + ";tcp(127.0.0.1:" + port + ")/omc_db?parseTime=true", "<malformed connection string>",
       "invalid DSN: unknown network"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto err = db::Init(c.dsn);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string errout = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(err.ok()) << c.dsn;
    EXPECT_NE(err.error().Text().find(c.error_part), std::string::npos) << err.error().Text();
    // The newline on both sides requires the message to stand on a line of its own.
    EXPECT_NE(out.find("\n[error] failed to initialize database, got error " + err.error().Text() + "\n"), std::string::npos)
        << out;
    EXPECT_NE(errout.find("open mysql " + c.logged_dsn + " error, " + err.error().Text()), std::string::npos) << errout;
    for (const std::string& text : {out, errout, err.error().Text()}) {
      EXPECT_EQ(text.find(pw), std::string::npos) << text;
      // Searching for an empty string always succeeds at position 0, so the configured password is
      // only checked when it is non-empty. The fifth case uses the real password to reach the
      // unknown-database error.
      if (!qvtest::DbPassword().empty()) {
        EXPECT_EQ(text.find(qvtest::DbPassword()), std::string::npos) << text;
      }
    }
  }
}

}  // namespace
