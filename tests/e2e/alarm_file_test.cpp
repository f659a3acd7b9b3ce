// Alarm files for an "ftp" client against the real agent and database.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <filesystem>

#include <regex>
#include <thread>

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


// Every regular file below dir.
std::vector<std::string> FilesBelow(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file()) out.push_back(it->path().string());
  }
  return out;
}

// n alarms of SMF#SZ_01 with sequences 1..n, in one statement.
void AddAlarms(Agent& agent, int n) {
  agent.Db().Exec("INSERT INTO `" + agent.DbName() +
                  "`.`alarm` (alarm_seq, alarm_id, ne_id, alarm_title, event_time, orig_severity, ne_name, "
                  "ne_type, location_info, add_info) SELECT seq, CONCAT('A-', seq), 'SZ_01', 'Link down', "
                  "'2026-12-01 08:30:00', 'Major', 'SZ-SMF-01', 'SMF', 'rack 1', REPEAT('i', 200) FROM seq_1_to_" +
                  std::to_string(n));
}

void LoginFtp(Agent& agent, OmcClient& c) {
  agent.AddUser("f1", "pw1");
  ASSERT_TRUE(c.Connect(agent.Port()));
  ASSERT_EQ(Login(c, "f1", "pw1", "ftp"), "ackLoginAlarm;result=succ;resDesc=succ");
}

// The FTP root cannot take the file (a file stands where the province
// directory must go, or the disk is full): the client holds the success
// acknowledgement and gets no result; one error line; nothing half-written.
TEST(AlarmFile, UnwritableRootLeavesNothingAndSendsNoResult) {
  struct Case {
    const char* name;
    bool tmpfs;
  };
  for (const Case c : {Case{"blocked", false}, Case{"full", true}}) {
    Agent agent(std::string("unwritable_") + c.name, {});
    const std::string ftp = agent.Dir() + "/ftp";
    std::filesystem::create_directories(ftp);
    bool mounted = false;
    if (c.tmpfs) {
      if (::mount("tmpfs", ftp.c_str(), "tmpfs", 0, "size=64k") != 0) {
        std::fprintf(stderr, "tmpfs cannot be mounted here: full-disk case skipped\n");
        continue;
      }
      mounted = true;
      AddAlarms(agent, 2000);  // about 700 KB of records
    } else {
      std::ofstream(ftp + "/gd") << "x";
      AddAlarms(agent, 3);
    }
    agent.Start();
    OmcClient f1;
    LoginFtp(agent, f1);
    ASSERT_TRUE(f1.Send(5, "x;reqId=5;syncSource=1;alarmSeq=1"));
    auto ack = f1.Read(10s);
    ASSERT_TRUE(ack) << c.name;
    EXPECT_EQ(ack->body, "ackSyncAlarmFile;reqId=5;result=succ;resDesc=succ");
    EXPECT_TRUE(agent.WaitForLog("alarm file not written: ", 30s)) << c.name;
    EXPECT_FALSE(f1.Read(500ms)) << c.name;
    std::vector<std::string> left;
    for (const auto& f : FilesBelow(ftp)) {
      if (f != ftp + "/gd") left.push_back(f);
    }
    EXPECT_EQ(left, std::vector<std::string>{}) << c.name;
    const std::string out = agent.Output();
    std::size_t lines = 0;
    for (std::size_t at = out.find("alarm file not written: "); at != std::string::npos;
         at = out.find("alarm file not written: ", at + 1)) {
      ++lines;
    }
    EXPECT_EQ(lines, 1u) << c.name;
    if (mounted) ::umount2(ftp.c_str(), MNT_DETACH);
  }
}

// The stamp of the directory and the names is the agent's local time, also
// when its zone is not UTC.
TEST(AlarmFile, StampIsLocalTimeUnderANonUtcZone) {
  AgentOptions opts;
  opts.tz = "Asia/Shanghai";  // UTC+8 all year
  Agent agent("file_tz", opts);
  AddAlarms(agent, 2);
  agent.Start();
  OmcClient f1;
  LoginFtp(agent, f1);
  auto shanghai = [] {
    const std::time_t t = std::time(nullptr) + 8 * 3600;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
    return std::string(buf);
  };
  const std::string before = shanghai();
  ASSERT_TRUE(f1.Send(5, "x;reqId=6;syncSource=1;alarmSeq=1"));
  ASSERT_TRUE(f1.Read(10s));
  auto result = f1.Read(10s);
  const std::string after = shanghai();
  ASSERT_TRUE(result);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(result->body, m, std::regex("/FM/([0-9]{14})/GD-FM-OMC-DEV01-V0-([0-9]{14})-001")))
      << result->body;
  EXPECT_EQ(m[1], m[2]);
  EXPECT_LE(before, m[1].str());
  EXPECT_LE(m[1].str(), after);
}

// Requests answered at once, one after the other and pipelined: every
// result follows its acknowledgement, results come in request order.
TEST(AlarmFile, AcknowledgementAlwaysPrecedesTheResult) {
  Agent agent("file_order", {});
  AddAlarms(agent, 1);
  agent.AddAlarm(2);
  agent.Start();
  OmcClient f1;
  LoginFtp(agent, f1);
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(f1.Send(5, "x;reqId=" + std::to_string(i) + ";syncSource=1;alarmSeq=1"));
    auto ack = f1.Read(10s);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->type, 6) << i;
    auto result = f1.Read(10s);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->type, 7) << i;
  }
  std::string burst;
  for (int i = 0; i < 5; ++i) burst += testsupport::EncodeFrame(5, "x;reqId=b" + std::to_string(i) + ";syncSource=1;alarmSeq=1");
  ASSERT_TRUE(f1.SendRaw(burst));
  int acks = 0, results = 0;
  for (int i = 0; i < 10; ++i) {
    auto f = f1.Read(10s);
    ASSERT_TRUE(f) << i;
    if (f->type == 6) {
      EXPECT_EQ(f->body, "ackSyncAlarmFile;reqId=b" + std::to_string(acks) + ";result=succ;resDesc=succ");
      ++acks;
    } else {
      ++results;
      EXPECT_LE(results, acks) << "a result before its acknowledgement";
    }
  }
  EXPECT_EQ(acks, 5);
  EXPECT_EQ(results, 5);
}

// A client that sends many requests at once and leaves: one file is
// written at a time, requests beyond the line are refused, the files of
// the connection that ended before they started are never written, and
// the one being written when it ended is stopped and removed.
TEST(AlarmFile, RequestsOfALeavingClientAreBoundedAndDropped) {
  Agent agent("file_flood", {});
  AddAlarms(agent, 60000);  // the first file takes seconds: still being written when the client leaves
  agent.Start();
  OmcClient f1;
  LoginFtp(agent, f1);
  std::string burst;
  for (int i = 0; i < 8; ++i)
    burst += testsupport::EncodeFrame(5, "x;reqId=" + std::to_string(i) + ";syncSource=1;alarmSeq=1");
  ASSERT_TRUE(f1.SendRaw(burst));
  for (int i = 0; i < 8; ++i) {
    auto f = f1.Read(10s);
    ASSERT_TRUE(f) << i;
    EXPECT_EQ(f->body, "ackSyncAlarmFile;reqId=" + std::to_string(i) +
                           ";result=" + (i < 5 ? "succ;resDesc=succ" : "fail;resDesc=too many alarm-file requests"));
  }
  // The client leaves only once the first task has started (its file is
  // there): leaving before it starts would drop it with the others, which
  // is right too, but then this test would not see a file stopped.
  const std::string ftp = agent.Dir() + "/ftp";
  auto texts = [&] {
    std::size_t n = 0;
    for (const auto& f : FilesBelow(ftp)) n += f.ends_with(".txt") ? 1 : 0;
    return n;
  };
  for (int i = 0; i < 3000 && texts() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(texts(), 1u);
  ASSERT_TRUE(f1.Send(10, "x;reqId=bye"));
  std::vector<std::string> after;  // no result: the client is gone before any file is done
  while (auto f = f1.Read(10s)) after.push_back(f->body);
  EXPECT_EQ(after, std::vector<std::string>{});

  EXPECT_TRUE(agent.WaitForLog("has ended: 4 alarm-file request(s) dropped before writing", 60s));
  const std::string out = agent.Output();
  auto count = [&](const std::string& text) {
    std::size_t n = 0;
    for (auto at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("alarm-file request(s) dropped before writing"), 1u);
  EXPECT_EQ(count("not finished, removed"), 1u);
  const auto end = out.find("not finished, removed");
  const auto start = out.rfind('\n', end) + 1;  // npos + 1: the first line
  const std::string line = end == std::string::npos ? "" : out.substr(start, end - start);
  EXPECT_TRUE(std::regex_search(line, std::regex("connID=[0-9]+ has ended: alarm file [^ ]*-001\\.txt $"))) << line;
  EXPECT_EQ(count("meta: &{"), 0u);
  EXPECT_EQ(FilesBelow(ftp), std::vector<std::string>{});
}

}  // namespace
}  // namespace e2e
