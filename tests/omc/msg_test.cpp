/*
 * Table-driven checks of the OMC message codec and its helpers. MsgBody::Decode splits RawData
 * into key and value pairs in Msg, and MsgBody::Pack writes MsgName and then each of Keys, in
 * order, back into RawData. ErrorMsg and SuccessMsg build acknowledgement lines. OrigSeverity maps
 * severity names to numbers, and the message type constants are pinned to fixed values.
 */
#include "omc/msg.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "omc/omc_pack.h"
#include "omc/omc_type.h"

namespace {

using Pairs = std::map<std::string, std::string>;

struct DecodeCase {
  std::string body;
  bool ok;
  // Set even for failing cases: the pairs decoded before the bad segment stay in Msg.
  Pairs pairs;  // what Msg holds afterwards, also after a failure
};

TEST(MsgBodyDecode, Table) {
  // The rules these rows pin down: the text up to the first ';' is dropped, so "a=1;b=2" keeps
  // only b. Each later segment needs exactly one '='. An empty segment, such as a trailing ';' or
  // ";;", fails with "invalid msg body", as does a segment with no '=' or with two. A repeated key
  // keeps its last value. Spaces are kept and keys are case-sensitive.
  const DecodeCase cases[] = {
      {"", true, {}},
      {"x", true, {}},
      {"x;reqId=1", true, {{"reqId", "1"}}},
      {"x;reqId=1;", false, {{"reqId", "1"}}},
      {"x;;reqId=1", false, {}},
      {"x;reqId", false, {}},
      {"x;k=a=b", false, {}},
      {"x;k=", true, {{"k", ""}}},
      {"x;=v", true, {{"", "v"}}},
      {"x;=", true, {{"", ""}}},
      {"x;k=1;k=2", true, {{"k", "2"}}},
      {"a=1;b=2", true, {{"b", "2"}}},
      {"x; k = 1", true, {{" k ", " 1"}}},
      {"x;K=1;k=2", true, {{"K", "1"}, {"k", "2"}}},
      {";a=1", true, {{"a", "1"}}},
      {"x;a=1;b", false, {{"a", "1"}}},
      {"ackLoginAlarm;user=u;key=p;type=msg", true, {{"user", "u"}, {"key", "p"}, {"type", "msg"}}},
  };
  for (const auto& c : cases) {
    omc::MsgBody body;
    body.RawData = c.body;
    const auto err = body.Decode();
    EXPECT_EQ(!!err.ok(), c.ok) << "body: " << c.body;
    if (!err.ok()) {
      EXPECT_EQ(err.error().Text(), "invalid msg body");
    }
    EXPECT_EQ(body.Msg, c.pairs) << "body: " << c.body;
    // Decode fills only Msg; the name and the key order are not recovered.
    EXPECT_TRUE(body.MsgName.empty());
    EXPECT_TRUE(body.Keys.empty());
  }
}

TEST(MsgBodyPack, WritesKeysInOrder) {
  struct Case {
    std::string name;
    Pairs msg;
    std::vector<std::string> keys;
    std::string want;
  };
  // Pack writes no escaping, so the value "a;b=c" lands verbatim. A key absent from Msg is written
  // with an empty value, a key listed twice is written twice, and entries of Msg missing from Keys
  // are left out.
  const Case cases[] = {
      {"ackHeartBeat", {}, {}, "ackHeartBeat"},
      {"n", {{"b", "2"}, {"a", "1"}}, {"b", "a"}, "n;b=2;a=1"},
      {"n", {}, {"missing"}, "n;missing="},
      {"n", {{"k", "v"}}, {"k", "k"}, "n;k=v;k=v"},
      {"n", {{"k", "a;b=c"}}, {"k"}, "n;k=a;b=c"},
      {"n", {{"k", "v"}, {"unused", "x"}}, {"k"}, "n;k=v"},
  };
  for (const auto& c : cases) {
    omc::MsgBody body;
    body.MsgName = c.name;
    body.Msg = c.msg;
    body.Keys = c.keys;
    EXPECT_TRUE(body.Pack().ok());
    EXPECT_EQ(body.RawData, c.want);
  }
}

// Values with spaces, dashes and colons survive the round trip because only ';' and '=' split a
// body.
TEST(MsgBodyPack, RoundTripsThroughDecode) {
  omc::MsgBody out;
  out.MsgName = "reqSyncAlarmFile";
  out.Msg = {{"reqId", "7"}, {"syncSource", "1"}, {"startTime", "2024-01-02 03:04:05"}};
  out.Keys = {"reqId", "syncSource", "startTime"};
  out.Pack();
  omc::MsgBody in;
  in.RawData = out.RawData;
  ASSERT_TRUE(in.Decode().ok());
  EXPECT_EQ(in.Msg, out.Msg);
}

// The reqId part appears only when the id is non-empty. SuccessMsg ignores its description and
// writes "succ".
TEST(Acknowledgements, Table) {
  EXPECT_EQ(omc::ErrorMsg("ackSyncAlarmMsg", "12", "no permissions"),
            "ackSyncAlarmMsg;reqId=12;result=fail;resDesc=no permissions");
  EXPECT_EQ(omc::ErrorMsg("ackLoginAlarm", "", "Incorrect username and password"),
            "ackLoginAlarm;result=fail;resDesc=Incorrect username and password");
  EXPECT_EQ(omc::ErrorMsg("ackHeartBeat", "", ""), "ackHeartBeat;result=fail;resDesc=");
  EXPECT_EQ(omc::SuccessMsg("ackLoginAlarm", "", ""), "ackLoginAlarm;result=succ;resDesc=succ");
  EXPECT_EQ(omc::SuccessMsg("ackSyncAlarmFile", "9", "ignored"),
            "ackSyncAlarmFile;reqId=9;result=succ;resDesc=succ");
}

// Only the four exact, case-sensitive names map to 1 to 4. Anything else, including padding or a
// trailing newline, gives 0.
TEST(OrigSeverity, Table) {
  const std::pair<const char*, int> cases[] = {
      {"Critical", 1}, {"Major", 2},     {"Minor", 3},    {"Warning", 4},   {"warning", 0},
      {"WARNING", 0},  {" Warning", 0},  {"Warning ", 0}, {"", 0},          {"Cleared", 0},
      {"critical", 0}, {"Major\n", 0},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(omc::OrigSeverity(text), want) << text;
}

// The wire numbers run 0 to 13 in this order; renumbering any constant breaks these checks.
TEST(MessageTypes, Values) {
  EXPECT_EQ(omc::RealTimeAlarm, 0u);
  EXPECT_EQ(omc::ReqLoginAlarm, 1u);
  EXPECT_EQ(omc::AckLoginAlarm, 2u);
  EXPECT_EQ(omc::ReqSyncAlarmMsg, 3u);
  EXPECT_EQ(omc::AckSyncAlarmMsg, 4u);
  EXPECT_EQ(omc::ReqSyncAlarmFile, 5u);
  EXPECT_EQ(omc::AckSyncAlarmFile, 6u);
  EXPECT_EQ(omc::AckSyncAlarmFileResult, 7u);
  EXPECT_EQ(omc::ReqHeartBeat, 8u);
  EXPECT_EQ(omc::AckHeartBeat, 9u);
  EXPECT_EQ(omc::CloseConnAlarm, 10u);
  EXPECT_EQ(omc::ReqKWDRLoginAlarm, 11u);
  EXPECT_EQ(omc::ReqKWDRLoginSeq, 12u);
  EXPECT_EQ(omc::AckKWDRLoginSeq, 13u);
}

}  // namespace
