/*
 * Tests the login router against a test database and two channel managers. Each test seeds alice
 * and bob with the same hashed password and registers fake connections through the connection
 * hooks. It then sends type-1 bodies and checks the type-2 acknowledgements and log lines.
 * TearDown reports every registered connection lost.
 */
#include "api/login.h"

#include <crypt.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/fake_conn.h"
#include "core/conn_hooks.h"
#include "core/user_manager.h"
#include "db/mysql.h"
#include "support/db_env.h"
#include "support/log_capture.h"

namespace {

using Events = std::vector<std::string>;
constexpr char kLoginServer[] = "omc-tcp-Server-port:7501";
constexpr char kOtherServer[] = "omc-tcp-Server-port:7502";
constexpr char kPw[] = "Se=cr;t";  // "=" and ";" cannot travel in a body
constexpr char kGoodPw[] = "Secret9";

// Hashes through the reentrant crypt_r with one fixed setting string, which gives the form stored
// in the user table's password column.
std::string Bcrypt(const std::string& password) {
  auto data = std::make_unique<crypt_data>();
  const char* out = crypt_r(password.c_str(), "$2b$04$abcdefghijklmnopqrstuu", data.get());
  EXPECT_NE(out, nullptr);
  return out;
}

// Only the literal "succ" gets the success form; any other text becomes the fail resDesc, so
// Ack("x") gives "send 2 ackLoginAlarm;result=fail;resDesc=x".
std::string Ack(const std::string& desc) {
  return desc == "succ" ? "send 2 ackLoginAlarm;result=succ;resDesc=succ"
                        : "send 2 ackLoginAlarm;result=fail;resDesc=" + desc;
}

class LoginApiTest : public ::testing::Test {
 protected:
  // Managers are made once per suite, keyed by the channel name each FakeConn carries; connections
  // to kOtherServer need the second one.
  static void SetUpTestSuite() {
    core::NewManager(kLoginServer, "SMF#SZ_01", "gd", "DEV1");
    core::NewManager(kOtherServer, "SMF#SZ_02", "gd", "DEV2");
  }
  // The db layer is pointed at this fixture's database before seeding, so the router's account
  // lookups see alice and bob.
  void SetUp() override {
    db::SetClient(tdb_.shared());
    ASSERT_TRUE(tdb_.db().Exec("INSERT INTO `user` (account_id, password) VALUES ('alice', ?), ('bob', ?)",
                               {Bcrypt(kGoodPw), Bcrypt(kGoodPw)}).ok());
  }
  void TearDown() override {
    for (auto& c : conns_) core::OnConnectionLost(c);
    db::SetClient(nullptr);
  }

  // Only after OnConnectionAdd does the connection carry the UID that UserOf dereferences.
  std::shared_ptr<testsupport::FakeConn> Connect(const char* server = kLoginServer) {
    auto c = std::make_shared<testsupport::FakeConn>(server);
    core::OnConnectionAdd(c);
    conns_.push_back(c);
    return c;
  }
  // A missing user fails the expectation and yields a default User, so the caller's checks fail
  // instead of crashing.
  static core::User UserOf(const std::shared_ptr<testsupport::FakeConn>& c, const char* server = kLoginServer) {
    auto u = core::GetManager(server)->GetUserByPID(*c->GetProperty("UID"));
    EXPECT_TRUE(u.has_value());
    return u.value_or(core::User{});
  }
  Events Login(const std::shared_ptr<testsupport::FakeConn>& c, const std::string& body) {
    testsupport::Serve(router_, c, 1, body);
    return c->Take();
  }
  static std::string Body(const std::string& user, const std::string& key, const std::string& type) {
    return "reqLoginAlarm;user=" + user + ";key=" + key + ";type=" + type;
  }

  qvtest::TestDatabase tdb_{"omc_db_test_login_api", "parseTime=true", qvtest::TestDatabase::Quiet()};
  api::LoginApi router_;
  std::vector<std::shared_ptr<testsupport::FakeConn>> conns_;
};

// These connections are never registered, so the UID set here only passes the UID check. Decode
// refusals and the unknown channel are answered before any password check, each with one log line
// that never contains the password.
TEST_F(LoginApiTest, RefusalsOfTheBodyAndChannel) {
  struct Case {
    const char* server;
    std::string body;
    const char* desc;
    const char* logLine;
  };
  const Case cases[] = {
      {kLoginServer, "x;user=alice;key=" + std::string(kPw) + ";type=msg", "inlaid message body",
       "inlaid message body invalid msg body"},
      {kLoginServer, "x;user=alice;key=pw;type=msg;", "inlaid message body", "inlaid message body invalid msg body"},
      {kLoginServer, "x;user=alice;key=" + std::string(kGoodPw), "missing parameter of message body",
       "missing parameter of message body"},
      {kLoginServer, "", "missing parameter of message body", "missing parameter of message body"},
      {"omc-tcp-Server-port:1", Body("alice", kGoodPw, "msg"), "server internal error", "server internal error"},
  };
  for (const auto& c : cases) {
    auto conn = std::make_shared<testsupport::FakeConn>(c.server);
    conn->SetProperty("UID", "no-such-user");
    testsupport::LogCapture log;
    EXPECT_EQ(Login(conn, c.body), (Events{Ack(c.desc)})) << c.body;
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u) << log.Text();
    EXPECT_EQ(lines[0], c.logLine);
    EXPECT_FALSE(log.Contains(kGoodPw));
    EXPECT_FALSE(log.Contains("Se=cr"));
  }
  // Undecodable and incomplete bodies are not counted as failed logins.
  auto conn = Connect();
  // Three counted failures would trigger the close, so a zero LoginCount shows that none were
  // counted.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Login(conn, "x;user=a;key=b=c;type=msg"), (Events{Ack("inlaid message body")}));
  EXPECT_EQ(UserOf(conn).LoginCount, 0);
}

// Without a UID the router sends nothing and stops, logging only the property lookup error.
TEST_F(LoginApiTest, WithoutUidTheConnectionIsStoppedUnanswered) {
  auto conn = std::make_shared<testsupport::FakeConn>(kLoginServer);
  testsupport::LogCapture log;
  EXPECT_EQ(Login(conn, Body("alice", kGoodPw, "msg")), (Events{"stop"}));
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"GetProperty UID error no property found"}));
}

// Failures accumulate per connection: a wrong password and an unknown user make two. The success
// in between leaves the count alone, so the next failure is the third and brings the stop, and
// each later failure stops again.
TEST_F(LoginApiTest, SuccessFailuresAndTheThirdFailureCloses) {
  auto conn = Connect();
  {
    testsupport::LogCapture log;
    EXPECT_EQ(Login(conn, Body("alice", "wrong", "msg")), (Events{Ack("Incorrect username and password")}));
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u) << log.Text();
    EXPECT_EQ(lines[0].rfind("Password Login[alice]:", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "LoginFail incorrect username and password");
    EXPECT_FALSE(log.Contains("wrong"));
  }
  {
    testsupport::LogCapture log;
    EXPECT_EQ(Login(conn, Body("nobody", kGoodPw, "msg")), (Events{Ack("Incorrect username and password")}));
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"LoginFail record not found"}));
  }
  {
    testsupport::LogCapture log;
    EXPECT_EQ(Login(conn, Body("alice", kGoodPw, "msg")), (Events{Ack("succ")}));
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"user login loginSuccess,username:alice, type:msg, "
                                                     "channel:omc-tcp-Server-port:7501"}));
    EXPECT_TRUE(log.Contains("[INFO]"));
    EXPECT_FALSE(log.Contains(kGoodPw));
  }
  auto u = UserOf(conn);
  EXPECT_TRUE(u.LoginState);
  EXPECT_EQ(u.UserName, "alice");
  EXPECT_EQ(u.AlarmType, "msg");
  EXPECT_EQ(u.LoginCount, 2);  // a success resets nothing
  // The third failure in all: answered, then stopped.
  EXPECT_EQ(Login(conn, Body("alice", "wrong", "msg")), (Events{Ack("Incorrect username and password"), "stop"}));
  EXPECT_EQ(Login(conn, Body("alice", "wrong", "msg")), (Events{Ack("Incorrect username and password"), "stop"}));
}

// The same account on the same channel is refused from any connection, without counting a failure
// or logging in. Another type or another channel succeeds, and a logged-in connection may then log
// in as a different account.
TEST_F(LoginApiTest, RepeatLoginRules) {
  auto a = Connect();
  auto b = Connect();
  auto other = Connect(kOtherServer);
  EXPECT_EQ(Login(a, Body("alice", kGoodPw, "msg")), (Events{Ack("succ")}));
  {
    testsupport::LogCapture log;
    EXPECT_EQ(Login(a, Body("alice", kGoodPw, "msg")), (Events{Ack("repeat login for the same account")}));
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"manager:repeat login for the same account"}));
  }
  EXPECT_EQ(Login(b, Body("alice", kGoodPw, "msg")), (Events{Ack("repeat login for the same account")}));
  EXPECT_EQ(UserOf(b).LoginCount, 0);  // not a failed login
  EXPECT_FALSE(UserOf(b).LoginState);
  EXPECT_EQ(Login(b, Body("alice", kGoodPw, "ftp")), (Events{Ack("succ")}));
  EXPECT_EQ(Login(other, Body("alice", kGoodPw, "msg")), (Events{Ack("succ")}));  // another channel
  // Any type text is stored as sent.
  EXPECT_EQ(Login(a, Body("bob", kGoodPw, "MSG")), (Events{Ack("succ")}));
  EXPECT_EQ(UserOf(a).AlarmType, "MSG");
  EXPECT_EQ(UserOf(a).UserName, "bob");
}

// This connection never went through OnConnectionAdd, so its UID names no user in the manager.
TEST_F(LoginApiTest, UserGoneWhenMarked) {
  auto conn = std::make_shared<testsupport::FakeConn>(kLoginServer);
  conn->SetProperty("UID", "00000000-0000-4000-8000-000000000000");
  testsupport::LogCapture log;
  EXPECT_EQ(Login(conn, Body("alice", kGoodPw, "msg")), (Events{Ack("server internal error")}));
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"manager:server internal error"}));
}

}  // namespace
