// The tamsel program end to end: it feeds a database until it is ended,
// stays idle when the NE has no alarm, and ends with status 2 when the
// database cannot be opened; no output ever shows the password.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/db_env.h"
#include "support/process.h"

namespace {
using namespace std::chrono_literals;

const std::string kTamsel = testsupport::ProgramPath("tamsel");

// Sets or unsets one variable for the test's children; restores it after.
class EnvVar {
 public:
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvVar() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

int64_t Scalar(orm::DB& db, const std::string& sql) {
  auto rs = db.Raw(sql);
  if (!rs.ok() || rs->rows.empty()) return -1;
  const auto& c = rs->rows[0][0];
  if (const auto* i = std::get_if<int64_t>(&c)) return *i;
  if (const auto* s = std::get_if<std::string>(&c)) return std::stoll(*s);
  return -1;
}

void ExpectNoSecret(const std::string& text, const std::string& secret) {
  ASSERT_FALSE(secret.empty());
  EXPECT_EQ(text.find(secret), std::string::npos) << text;
}

class TamselTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::MakeTempDir(std::string("tamsel_") +
                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  std::string dir_;
};

TEST_F(TamselTest, FeedsUntilTerminated) {
  qvtest::TestDatabase tdb("omc_db_test_tamsel");
  auto& db = tdb.db();
  for (int seq : {0, 1, 5}) {
    ASSERT_TRUE(db.Exec(
        "INSERT INTO alarm (alarm_seq, alarm_id, ne_type, ne_id, event_time) VALUES (?, ?, 'SMF', 'SZ_01', ?)",
        {int64_t{seq}, "A" + std::to_string(seq), "2026-12-01 08:30:00"}).ok());
  }
  EnvVar dsn("TAMSEL_DSN", tdb.Dsn("charset=utf8mb4&parseTime=True&loc=Local"));
  EnvVar tz("TZ", "Asia/Shanghai");  // event times then carry +08:00

  testsupport::Process p({kTamsel, "-c", dir_ + "/missing.json"}, dir_);
  int64_t rows = 0;
  for (int i = 0; i < 600 && rows < 3 + 300; ++i) {
    std::this_thread::sleep_for(50ms);
    rows = Scalar(db, "SELECT COUNT(*) FROM alarm");
  }
  ASSERT_GE(rows, 3 + 300) << p.Stdout() << p.Stderr();
  EXPECT_TRUE(p.Running());
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(10s), 128 + SIGTERM);
  // The server still finishes (and commits) an insert the killed simulator had
  // sent: count only once no statement of another connection runs there.
  const std::string busy = "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = '" + tdb.name() +
                           "' AND COMMAND <> 'Sleep' AND ID <> CONNECTION_ID()";
  for (int i = 0; i < 200 && Scalar(db, busy) != 0; ++i) std::this_thread::sleep_for(50ms);

  // Every copy took the next number; none failed, none was skipped.
  const int64_t copies = Scalar(db, "SELECT COUNT(*) FROM alarm WHERE alarm_seq > 5");
  EXPECT_EQ(Scalar(db, "SELECT MIN(alarm_seq) FROM alarm WHERE alarm_seq > 5"), 6);
  EXPECT_EQ(Scalar(db, "SELECT MAX(alarm_seq) FROM alarm"), 5 + copies);
  EXPECT_EQ(Scalar(db, "SELECT COUNT(DISTINCT alarm_seq) FROM alarm"), 3 + copies);
  EXPECT_EQ(Scalar(db, "SELECT COUNT(*) FROM alarm WHERE alarm_seq > 5 AND"
                       " event_time = '2026-12-01 08:30:00' AND clear_time = '0000-00-00'"),
            copies);
  EXPECT_EQ(Scalar(db, "SELECT COUNT(*) FROM alarm WHERE alarm_seq % 3 = 0 AND alarm_seq > 5 AND alarm_id = 'A0'"),
            (copies + 2) / 3);

  EXPECT_EQ(p.Stdout(), "");  // no failed or slow statement
  EXPECT_NE(p.Stderr().find("Config File " + dir_ + "/missing.json is not exist!!"), std::string::npos);
  ExpectNoSecret(p.Stdout() + p.Stderr(), qvtest::DbPassword());
}

TEST_F(TamselTest, StaysIdleWithoutAlarms) {
  qvtest::TestDatabase tdb("omc_db_test_tamsel");
  auto& db = tdb.db();
  ASSERT_TRUE(db.Exec("INSERT INTO alarm (alarm_seq, ne_type, ne_id) VALUES (3, 'SMF', 'SZ_02')").ok());
  EnvVar dsn("TAMSEL_DSN", tdb.Dsn("charset=utf8mb4&parseTime=True&loc=Local"));

  testsupport::Process p({kTamsel}, dir_);
  ASSERT_TRUE(p.WaitForOutput("db error record not found\n", 30s)) << p.Stdout() << p.Stderr();
  EXPECT_TRUE(p.Running());
  EXPECT_NE(p.Stderr().find("[ERROR] sim/data_mock.cpp:"), std::string::npos) << p.Stderr();
  EXPECT_NE(p.Stdout().find("record not found"), std::string::npos) << p.Stdout();  // the mapper's report
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(10s), 128 + SIGTERM);
  EXPECT_EQ(Scalar(db, "SELECT COUNT(*) FROM alarm"), 1);
  ExpectNoSecret(p.Stdout() + p.Stderr(), qvtest::DbPassword());
}

// An open failure ends with 2; the log, here in the file that the settings
// file names, shows the connection string without the password.
TEST_F(TamselTest, OpenFailureEndsWithTwo) {
  const std::string secret = "Tz9-never-logged";
  const int port = testsupport::FreePort();
  EnvVar dsn("TAMSEL_DSN", std::nullopt);
  EnvVar pw("TAMSEL_DB_PASSWORD", secret);
  EnvVar addr("TAMSEL_DB_ADDR", "127.0.0.1:" + std::to_string(port));
  std::ofstream(dir_ + "/vorl.json") << R"({"log_dir":")" << dir_ << R"(/logs","log_file":"tamsel.log"})";

  testsupport::Process p({kTamsel, "-c", "vorl.json"}, dir_);
  ASSERT_EQ(p.Wait(30s), 2);
  const std::string log = testsupport::ReadFile(dir_ + "/logs/tamsel.log");
  const std::string head = "open mysql root@tcp(127.0.0.1:" + std::to_string(port) +
                           ")/omc_db?charset=utf8mb4&parseTime=True&loc=Local error, ";
  const auto at = log.find(head);
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_NE(log.find("[ERROR] sim/data_mock.cpp:"), std::string::npos) << log;
  const std::string error = log.substr(at + head.size(), log.find('\n', at) - at - head.size());
  EXPECT_NE(error.find("Error 2002"), std::string::npos) << error;
  EXPECT_EQ(p.Stderr(), error + "\n");  // nothing else: the log went to its file
  EXPECT_NE(p.Stdout().find("failed to initialize database, got error " + error), std::string::npos) << p.Stdout();
  ExpectNoSecret(log + p.Stdout() + p.Stderr(), secret);
}

TEST_F(TamselTest, WithoutConnectionSettingEndsWithTwo) {
  EnvVar dsn("TAMSEL_DSN", std::nullopt);
  EnvVar pw("TAMSEL_DB_PASSWORD", std::nullopt);
  testsupport::Process p({kTamsel}, dir_);
  ASSERT_EQ(p.Wait(30s), 2);
  const std::string text = "TAMSEL_DSN or TAMSEL_DB_PASSWORD is not set";
  EXPECT_NE(p.Stderr().find("[ERROR] tamsel.cpp:"), std::string::npos) << p.Stderr();
  EXPECT_NE(p.Stderr().find(": " + text + "\n" + text + "\n"), std::string::npos) << p.Stderr();
}

// Connection strings with a typo that moves the password elsewhere, and a
// settings file that the JSON parser refuses with the password in it: no
// output shows it; a string that does not parse is never shown.
TEST_F(TamselTest, MalformedSettingsNeverShowThePassword) {
  const std::string secret = "Kq4neverShown";
  const std::string port = std::to_string(testsupport::FreePort());
  for (const std::string& dsnText : {"root:" + secret + ";tcp(127.0.0.1:" + port + ")/omc_db?parseTime=True",
                                     "root:" + secret + "@tcp(127.0.0.1:" + secret + ")/omc_db",
                                     "root:" + secret}) {
    EnvVar dsn("TAMSEL_DSN", dsnText);
    testsupport::Process p({kTamsel, "-c", dir_ + "/none.json"}, dir_);
    ASSERT_EQ(p.Wait(30s), 2) << dsnText;
    EXPECT_NE(p.Stderr().find("open mysql <malformed connection string> error, invalid DSN: "), std::string::npos)
        << p.Stderr();
    ExpectNoSecret(p.Stdout() + p.Stderr(), secret);
  }
  EnvVar dsn("TAMSEL_DSN", "root:x@tcp(127.0.0.1:" + port + ")/omc_db");
  for (const std::string& text : {R"({"log_file":")" + secret, R"({"name":"a\q)" + secret + R"("})"}) {
    std::ofstream(dir_ + "/bad.json") << text;
    testsupport::Process p({kTamsel, "-c", dir_ + "/bad.json"}, dir_);
    ASSERT_EQ(p.Wait(30s), 2) << text;
    EXPECT_NE(p.Stderr().find("syntax error"), std::string::npos) << p.Stderr();
    ExpectNoSecret(p.Stdout() + p.Stderr(), secret);
  }
}

}  // namespace
