// Alarm files for an "ftp" client against the real agent and database.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>

#include "e2e/agent_fixture.h"

namespace e2e {
namespace {

using testsupport::OmcClient;

TEST(AlarmFile, RequestAcknowledgedThenFileAndArchiveReported) {
  Agent agent("file", {});
  agent.AddUser("f1", "pw1");
  agent.AddUser("m1", "pw2");
  for (int s = 1; s <= 3; ++s) agent.AddAlarm(s);
  agent.Start();

  OmcClient f1, m1;
  ASSERT_TRUE(f1.Connect(agent.Port()) && m1.Connect(agent.Port()));
  ASSERT_EQ(Login(m1, "m1", "pw2", "msg"), "ackLoginAlarm;result=succ;resDesc=succ");
  ASSERT_TRUE(m1.Send(5, "x;reqId=3;syncSource=1;alarmSeq=1"));
  auto refused = m1.Read(10s);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->body, "ackSyncAlarmFile;reqId=3;result=fail;resDesc=no permissions");

  ASSERT_EQ(Login(f1, "f1", "pw1", "ftp"), "ackLoginAlarm;result=succ;resDesc=succ");
  ASSERT_TRUE(f1.Send(12, "x;reqId=77;syncSource=1;alarmSeq=1"));  // alarms after 1: 2 and 3
  auto ack = f1.Read(10s);
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->type, 6);
  EXPECT_EQ(ack->body, "ackSyncAlarmFile;reqId=77;result=succ;resDesc=succ");
  auto result = f1.Read(10s);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->type, 7);
  std::smatch m;
  const std::string dir = agent.Dir() + "/ftp/gd/QV/PZ/OMC/FM/";
  const std::regex re("ackSyncAlarmFileResult;reqId=2;result=succ;fileName=(" + dir +
                      "([0-9]{14})/GD-FM-OMC-DEV01-V0-\\2-001\\.txt\\.zip);resDesc=succ");
  ASSERT_TRUE(std::regex_match(result->body, m, re)) << result->body;
  const std::string zip = m[1];
  struct stat st{};
  EXPECT_EQ(::stat(zip.c_str(), &st), 0);
  const std::string txt = testsupport::ReadFile(zip.substr(0, zip.size() - 4));
  const std::string trailer("\x00\x00\x00\x0d\x00\x00\x00\x0a", 8);
  ASSERT_GT(txt.size(), 16u);
  EXPECT_EQ(txt.compare(0, 15, "{\"alarmSeq\":2,\""), 0);
  EXPECT_NE(txt.find(trailer + "{\"alarmSeq\":3,"), std::string::npos);
  EXPECT_EQ(txt.substr(txt.size() - 8), trailer);
  EXPECT_TRUE(agent.WaitForLog("msg.Msg: map[alarmSeq:1 reqId:77 syncSource:1]"));

  // Nothing found: "not find record".
  ASSERT_TRUE(f1.Send(5, "x;reqId=78;syncSource=0"));
  auto none = f1.Read(10s);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->body, "ackSyncAlarmFile;reqId=78;result=fail;resDesc=not find record");
}

}  // namespace
}  // namespace e2e
