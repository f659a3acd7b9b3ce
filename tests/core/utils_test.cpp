/*
 * Checks two helpers against tables of inputs. ConvertBindFlag splits a bind flag at '#' into
 * NeType and NeId. APIDecode parses a semicolon-separated "name;key=value" request body and
 * attaches the connection's UID property. Each fixture test gets a fresh fake connection whose UID
 * is set in SetUp, and Stops() counts how often the decoder stopped it.
 */
#include "core/utils.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/fake_conn.h"

namespace {

TEST(ConvertBindFlag, Table) {
  struct Case {
    const char* flag;
    const char* type;
    const char* id;
    bool ok;
  };
  // Exactly one '#' is accepted, and either side may be empty. No '#' or two of them fails, and on
  // failure both fields stay empty: "SMF#SZ#01" yields "" and "".
  const Case cases[] = {
      {"SMF#SZ_01", "SMF", "SZ_01", true},
      {"#", "", "", true},
      {"SMF#", "SMF", "", true},
      {"#SZ_01", "", "SZ_01", true},
      {"SMF", "", "", false},
      {"", "", "", false},
      {"SMF#SZ#01", "", "", false},
      {"##", "", "", false},
  };
  for (const auto& c : cases) {
    const auto [bind, err] = core::ConvertBindFlag(c.flag);
    EXPECT_EQ(bind.NeType, c.type) << c.flag;
    EXPECT_EQ(bind.NeId, c.id) << c.flag;
    // !! turns ok() into a plain bool for comparison with c.ok.
    EXPECT_EQ(!!err.ok(), c.ok) << c.flag;
    if (!err.ok()) {
      EXPECT_EQ(err.error().Text(), "ne bind flag invalid");
    }
  }
}

class APIDecodeTest : public ::testing::Test {
 protected:
  void SetUp() override { conn->SetProperty("UID", "uid-1"); }
  base::Result<omc::MsgBody> Decode(const std::string& body) {
    testsupport::FakeRequest req(conn, body);
    // Only reqId and alarmSeq are demanded; any other key is kept without being required.
    return core::APIDecode(req, {"reqId", "alarmSeq"});
  }
  std::shared_ptr<testsupport::FakeConn> conn = std::make_shared<testsupport::FakeConn>();
};

TEST_F(APIDecodeTest, Errors) {
  // A segment without '=', an empty trailing segment or a second '=' gives "inlaid message body".
  // An absent required key, including the wrong-case "ReqId", gives "missing parameter of message
  // body".
  const std::pair<const char*, const char*> cases[] = {
      {"reqSyncAlarmMsg;reqId=1", "missing parameter of message body"},
      {"reqSyncAlarmMsg", "missing parameter of message body"},
      {"", "missing parameter of message body"},
      {"reqSyncAlarmMsg;reqId", "inlaid message body"},
      {"x;reqId=1;alarmSeq=2;", "inlaid message body"},
      {"x;reqId=1;alarmSeq=a=b", "inlaid message body"},
      {"x;ReqId=1;alarmSeq=2", "missing parameter of message body"},
  };
  for (const auto& [body, want] : cases) {
    const auto r = Decode(body);
    ASSERT_FALSE(r.ok()) << body;
    EXPECT_EQ(r.error().Text(), want) << body;
  }
  // Body errors leave the connection running.
  EXPECT_EQ(conn->Stops(), 0);
}

TEST_F(APIDecodeTest, EmptyValuePassesAndUIDIsAttached) {
  const auto r = Decode("reqSyncAlarmMsg;reqId=7;alarmSeq=;extra=x");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->UID, "uid-1");
  EXPECT_EQ(r->Msg.at("reqId"), "7");
  EXPECT_EQ(r->Msg.at("alarmSeq"), "");
  EXPECT_EQ(r->Msg.at("extra"), "x");
  // The leading segment is not stored as MsgName.
  EXPECT_TRUE(r->MsgName.empty());
  EXPECT_EQ(conn->Stops(), 0);
}

TEST_F(APIDecodeTest, MissingUIDStopsTheConnection) {
  conn->RemoveProperty("UID");
  const auto r = Decode("x;reqId=1;alarmSeq=2");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "server internal error");
  EXPECT_EQ(conn->Stops(), 1);
  // Body errors come first: they do not stop the connection.
  EXPECT_EQ(Decode("x;reqId").error().Text(), "inlaid message body");
  EXPECT_EQ(conn->Stops(), 1);
}

}  // namespace
