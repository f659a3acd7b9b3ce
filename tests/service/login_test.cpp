/*
 * Checks service::UserLogin against a seeded `user` table. It covers accepted and rejected names
 * and passwords with their exact error texts, the "Password Login" log line, and that no password
 * text reaches the log. It also checks that database errors pass through, that each attempt runs
 * exactly one bcrypt comparison even for an unknown name, and that only a password's first 72
 * bytes count. SetUp points db::SetClient at the test database before anything is read, and
 * TearDown clears it again.
 */
#include "service/login.h"

#include <crypt.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "db/mysql.h"
#include "lib/password.h"
#include "support/db_env.h"
#include "support/log_capture.h"

namespace {

// Hashes with crypt_r and one fixed bcrypt setting string, so the stored hashes need no
// randomness; a null result from crypt_r fails the test.
std::string Bcrypt(const std::string& password) {
  auto data = std::make_unique<crypt_data>();
  const char* out = crypt_r(password.c_str(), "$2b$04$abcdefghijklmnopqrstuu", data.get());
  EXPECT_NE(out, nullptr);
  return out;
}

class UserLoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db::SetClient(tdb_.shared());
    AddAccount("alice", Bcrypt("pw=1;x"));
    AddAccount("bob", Bcrypt("first"));  // lowest id: the one compared
    AddAccount("bob", Bcrypt("second"));
    // carol's stored value is a malformed hash, and the cases expect any password against it to
    // give the ordinary credential error, not a different failure.
    AddAccount("carol", "$2b$04$tooShort");
  }
  void TearDown() override { db::SetClient(nullptr); }

  void AddAccount(const std::string& account, const std::string& hash) {
    ASSERT_TRUE(tdb_.db().Exec("INSERT INTO `user` (account_id, password) VALUES (?, ?)", {account, hash}).ok());
  }

  qvtest::TestDatabase tdb_{"omc_db_test_login", "parseTime=true", qvtest::TestDatabase::Quiet()};
};

TEST_F(UserLoginTest, AccountsAndPasswords) {
  struct Case {
    const char* name;
    const char* pw;
    std::optional<std::string> err;
    bool passwordLine;  // "Password Login[...]" logged
  };
  // An unknown name and the quoted-text name both end in "record not found" with no password line:
  // the lookup fails before any comparison is logged. A wrong password for an existing account
  // gives the generic text and is logged.
  const Case cases[] = {
      {"alice", "pw=1;x", std::nullopt, false},
      {"alice", "pw=1;y", "incorrect username and password", true},
      {"alice", "", "incorrect username and password", true},
      {"ALICE", "pw=1;x", std::nullopt, false},  // the column's collation ignores case
      {"bob", "first", std::nullopt, false},
      {"bob", "second", "incorrect username and password", true},
      {"carol", "anything", "incorrect username and password", true},
      {"nobody", "pw", "record not found", false},
      {"x' or '1'='1", "pw=1;x", "record not found", false},
  };
  for (const auto& c : cases) {
    // A fresh capture per case, so each case sees only the lines its own call logged.
    testsupport::LogCapture log;
    const base::Status err = service::UserLogin(c.name, c.pw);
    if (c.err) {
      ASSERT_FALSE(err.ok()) << c.name << "/" << c.pw;
      EXPECT_EQ(err.error().Text(), *c.err) << c.name;
    } else {
      EXPECT_TRUE(err.ok()) << c.name << ": " << err.error().Text();
    }
    EXPECT_EQ(log.Contains(std::string("Password Login[") + c.name + "]:"), c.passwordLine) << c.name;
    // An empty password is skipped because every log contains the empty string.
    if (*c.pw != '\0') {
      EXPECT_FALSE(log.Contains(c.pw)) << "password logged: " << c.name;
    }
  }
}

TEST_F(UserLoginTest, DatabaseErrorPassesUnchanged) {
  ASSERT_TRUE(tdb_.db().Exec("DROP TABLE `user`").ok());
  testsupport::LogCapture log;
  const base::Status err = service::UserLogin("alice", "pw=1;x");
  ASSERT_FALSE(err.ok());
  // The driver's error, which names the table, comes back as is instead of being folded into the
  // credential error, and no comparison is logged.
  EXPECT_NE(err.error().Text().find("user"), std::string::npos) << err.error().Text();
  EXPECT_NE(err.error().Text(), "incorrect username and password");
  EXPECT_FALSE(log.Contains("Password Login"));
}

// A user name without an account still costs one bcrypt computation, so
// that its reply takes about as long as a wrong password's (figures: bench).
TEST_F(UserLoginTest, MissingAccountRunsTheBcryptComparisonToo) {
  struct Case {
    const char* name;
    const char* pw;
    std::uint64_t runs;
  };
  // All three outcomes cost exactly one run: unknown name, wrong password, right password.
  const Case cases[] = {{"nobody", "pw", 1}, {"alice", "wrong", 1}, {"alice", "pw=1;x", 1}};
  for (const auto& c : cases) {
    const auto before = lib::BcryptRuns();
    (void)service::UserLogin(c.name, c.pw);
    EXPECT_EQ(lib::BcryptRuns() - before, c.runs) << c.name;
  }
  // A failed read is no missing account: nothing to hide, nothing burnt.
  ASSERT_TRUE(tdb_.db().Exec("DROP TABLE `user`").ok());
  const auto before = lib::BcryptRuns();
  (void)service::UserLogin("nobody", "pw");
  EXPECT_EQ(lib::BcryptRuns(), before);
}

// Only the first 72 bytes of a password count: a long one whose first 72
// bytes match logs in, whatever its length.
TEST_F(UserLoginTest, LongPasswordsCountByTheirFirst72Bytes) {
  const std::string head(72, 'k');
  AddAccount("dave", Bcrypt(head));
  for (std::size_t len : {72u, 73u, 511u, 512u, 600u, 4096u}) {
    const std::string pw = head + std::string(len - 72, 'z');
    EXPECT_TRUE(service::UserLogin("dave", pw).ok()) << len;
  }
  // This password is 600 bytes (71 + 1 + 528) and differs from the stored head only at byte 72,
  // inside the counted part, so it must fail.
  EXPECT_FALSE(service::UserLogin("dave", std::string(71, 'k') + "x" + std::string(528, 'k')).ok());
}

}  // namespace
