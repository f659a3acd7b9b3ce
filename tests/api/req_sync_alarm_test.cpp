/*
 * Tests the alarm-message sync router and ParseAlarmSeq against a database holding sequences 1 to
 * 5, 9 and the int32 maximum for SZ_01, plus one for SZ_02. Each test starts with the channel's
 * stored sequence at 100. A type-3 request, answered by a type-4 ack, either moves that sequence
 * to the requested value or leaves it unchanged.
 */
#include "api/req_sync_alarm.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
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
constexpr char kSyncServer[] = "omc-tcp-Server-port:7601";
// The int32 maximum is both the largest sequence ParseAlarmSeq accepts and a stored alarm.
constexpr std::int32_t kTop = 2147483647;

// Only digits with an optional plus sign and a value from 1 to kTop pass. Zero, any minus sign,
// whitespace, fractions, exponents, hex and values past int32 give no value.
TEST(ParseAlarmSeq, StrictDecimalFromOneToTheTop) {
  const std::pair<const char*, std::optional<std::int32_t>> cases[] = {
      {"7", 7},       {"+7", 7},       {"007", 7},         {"2147483647", kTop}, {"+0001", 1},
      {"0", {}},      {"-0", {}},      {"-5", {}},         {"", {}},             {"+", {}},
      {"-", {}},      {" 5", {}},      {"5 ", {}},         {"1.5", {}},          {"1e3", {}},
      {"abc", {}},    {"+-5", {}},     {"--5", {}},        {"0x10", {}},         {"2147483648", {}},
      {"9223372036854775807", {}},     {"9223372036854775808", {}},            {"99999999999999999999", {}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(api::ParseAlarmSeq(text), want) << text;
}

class SyncAlarmApiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { core::NewManager(kSyncServer, "SMF#SZ_01", "gd", "DEV1"); }
  void SetUp() override {
    db::SetClient(tdb_.shared());
    for (std::int64_t s : std::vector<std::int64_t>{1, 2, 3, 4, 5, 9, kTop}) Add("SZ_01", s);
    Add("SZ_02", 50);
    // Every test begins from channel sequence 100, so any change shows in Seq().
    m().UpdateAlarmSeq(100);
  }
  void TearDown() override {
    for (auto& c : conns_) core::OnConnectionLost(c);
    db::SetClient(nullptr);
  }
  void Add(const std::string& neId, std::int64_t seq) {
    ASSERT_TRUE(tdb_.db().Exec("INSERT INTO alarm (alarm_seq, ne_type, ne_id) VALUES (?, 'SMF', ?)", {seq, neId}).ok());
  }
  static core::ChannelManager& m() { return *core::GetManager(kSyncServer); }
  // Reads the channel sequence under the manager's read lock.
  static std::int32_t Seq() {
    return m().WithReadLock([](core::ChannelManager::LockedView& v) { return v.AlarmSeq(); });
  }
  std::shared_ptr<testsupport::FakeConn> Connect(const std::string& name, const std::string& type) {
    auto c = std::make_shared<testsupport::FakeConn>(kSyncServer);
    core::OnConnectionAdd(c);
    conns_.push_back(c);
    if (!type.empty()) {
      EXPECT_TRUE(m().LoginSuccess(*c->GetProperty("UID"), name, type).ok());
    }
    return c;
  }
  static Events Sync(const std::shared_ptr<testsupport::FakeConn>& c, const std::string& body) {
    api::SyncAlarmApi router;
    testsupport::Serve(router, c, 3, body);
    return c->Take();
  }

  qvtest::TestDatabase tdb_{"omc_db_test_sync_api", "parseTime=true", qvtest::TestDatabase::Quiet()};
  std::vector<std::shared_ptr<testsupport::FakeConn>> conns_;
};

// Only the lowercase msg type may sync, and every refusal must leave the sequence at 100.
TEST_F(SyncAlarmApiTest, RefusalTable) {
  auto msg = Connect("alice", "msg");
  auto ftp = Connect("fred", "ftp");
  auto fresh = Connect("", "");
  auto upper = Connect("umsg", "MSG");
  struct Case {
    std::shared_ptr<testsupport::FakeConn> conn;
    std::string body;
    const char* answer;
    const char* logLine;  // "" for none
  };
  const char* kInvalid = "ackSyncAlarmMsg;reqId=9;result=fail;resDesc=invalid parameter of message body";
  const char* kNoPerm = "ackSyncAlarmMsg;reqId=9;result=fail;resDesc=no permissions";
  const char* kNotExist = "ackSyncAlarmMsg;reqId=9;result=fail;resDesc=alarm seq does not exist";
  // Missing or unsplittable fields are answered without reqId, and later refusals echo it. With
  // the top row deleted, 10 lies above the highest stored alarm (9), so it is refused as not
  // existing, with no log line.
  const Case cases[] = {
      {msg, "x;reqId=9", "ackSyncAlarmMsg;result=fail;resDesc=missing parameter of message body",
       "inlaid message body missing parameter of message body"},
      {msg, "x;alarmSeq=3", "ackSyncAlarmMsg;result=fail;resDesc=missing parameter of message body",
       "inlaid message body missing parameter of message body"},
      {msg, "x;reqId=9;alarmSeq", "ackSyncAlarmMsg;result=fail;resDesc=inlaid message body",
       "inlaid message body inlaid message body"},
      {ftp, "x;reqId=9;alarmSeq=3", kNoPerm, "no permissions "},
      {fresh, "x;reqId=9;alarmSeq=3", kNoPerm, "no permissions "},
      {upper, "x;reqId=9;alarmSeq=3", kNoPerm, "no permissions "},
      {msg, "x;reqId=9;alarmSeq=0", kInvalid, "invalid parameter of message body"},
      {msg, "x;reqId=9;alarmSeq=-5", kInvalid, "invalid parameter of message body"},
      {msg, "x;reqId=9;alarmSeq=", kInvalid, "invalid parameter of message body"},
      {msg, "x;reqId=9;alarmSeq= 3", kInvalid, "invalid parameter of message body"},
      {msg, "x;reqId=9;alarmSeq=3.0", kInvalid, "invalid parameter of message body"},
      {msg, "x;reqId=9;alarmSeq=2147483648", kInvalid, "invalid parameter of message body"},
      {msg, "x;reqId=9;alarmSeq=10", kNotExist, ""},  // above the highest stored
      {msg, "x;reqId=;alarmSeq=0", "ackSyncAlarmMsg;result=fail;resDesc=invalid parameter of message body",
       "invalid parameter of message body"},
  };
  // 10 .. 2147483646 would find the top alarm; take it away for the not-exist case.
  ASSERT_TRUE(tdb_.db().Exec("DELETE FROM alarm WHERE alarm_seq = ?", {std::int64_t{kTop}}).ok());
  for (const auto& c : cases) {
    testsupport::LogCapture log;
    EXPECT_EQ(Sync(c.conn, c.body), (Events{std::string("send 4 ") + c.answer})) << c.body;
    const auto lines = log.Lines();
    if (*c.logLine == '\0') {
      EXPECT_EQ(log.Text(), "") << c.body;
    } else {
      ASSERT_EQ(lines.size(), 1u) << c.body << "\n" << log.Text();
      EXPECT_EQ(lines[0], c.logLine) << c.body;
      EXPECT_TRUE(log.Contains("[ERROR]"));
    }
    EXPECT_EQ(Seq(), 100) << c.body;
  }
}

// 6 is accepted although not stored because 9 lies above it, and kTop is accepted because it is
// stored; a sequence passes when an alarm exists at or above it.
TEST_F(SyncAlarmApiTest, AcceptedNumbersSetTheChannelSequence) {
  auto msg = Connect("alice", "msg");
  const std::pair<const char*, std::int32_t> cases[] = {
      {"3", 3}, {"+7", 7}, {"007", 7}, {"6", 6} /* a gap: 9 exists */, {"1", 1}, {"2147483647", kTop}};
  for (const auto& [text, want] : cases) {
    testsupport::LogCapture log;
    EXPECT_EQ(Sync(msg, std::string("x;reqId=r1;alarmSeq=") + text),
              (Events{"send 4 ackSyncAlarmMsg;reqId=r1;result=succ;resDesc=succ"}))
        << text;
    EXPECT_EQ(Seq(), want) << text;
    EXPECT_EQ(log.Text(), "");
  }
  // An empty request id is left out of the answer.
  EXPECT_EQ(Sync(msg, "x;reqId=;alarmSeq=2"), (Events{"send 4 ackSyncAlarmMsg;result=succ;resDesc=succ"}));
  EXPECT_EQ(Seq(), 2);
}

// The stop precedes the fail ack, and no reqId is echoed.
TEST_F(SyncAlarmApiTest, ConnectionWithoutUidIsStoppedAndAnswered) {
  auto c = std::make_shared<testsupport::FakeConn>(kSyncServer);
  testsupport::LogCapture log;
  EXPECT_EQ(Sync(c, "x;reqId=9;alarmSeq=3"),
            (Events{"stop", "send 4 ackSyncAlarmMsg;result=fail;resDesc=server internal error"}));
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"inlaid message body server internal error"}));
}

// The unknown channel is refused after reqId has been read, so it is echoed and nothing is
// stopped.
TEST_F(SyncAlarmApiTest, UnknownChannel) {
  auto c = std::make_shared<testsupport::FakeConn>("omc-tcp-Server-port:1");
  c->SetProperty("UID", "u");
  testsupport::LogCapture log;
  EXPECT_EQ(Sync(c, "x;reqId=9;alarmSeq=3"),
            (Events{"send 4 ackSyncAlarmMsg;reqId=9;result=fail;resDesc=server internal error"}));
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"server internal error"}));
}

// With the alarm table renamed, the lookup error is answered as a missing sequence. It logs
// nothing and keeps the sequence at 100.
TEST_F(SyncAlarmApiTest, DatabaseFailureReadsAsNotExisting) {
  auto msg = Connect("alice", "msg");
  ASSERT_TRUE(tdb_.db().Exec("RENAME TABLE alarm TO alarm_away").ok());
  testsupport::LogCapture log;
  EXPECT_EQ(Sync(msg, "x;reqId=9;alarmSeq=3"),
            (Events{"send 4 ackSyncAlarmMsg;reqId=9;result=fail;resDesc=alarm seq does not exist"}));
  EXPECT_EQ(log.Text(), "");
  EXPECT_EQ(Seq(), 100);
}

}  // namespace
