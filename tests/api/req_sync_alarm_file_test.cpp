/*
 * Tests the alarm-file request router and its helpers ParseFileAlarmSeq and FormatMsgMap. The
 * fixture seeds sequences 1 to 9 for NE SZ_01 and one for SZ_02, points the FTP root at a new temp
 * directory, and logs connections in with a chosen alarm type. Every request gets a type-6 ack
 * first. An accepted request then starts a background task that writes the alarm file, zips it and
 * sends a type-7 result. Request waits for that task by watching the connection's use count fall
 * back.
 */
#include "api/req_sync_alarm_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_conn.h"
#include "conf/conf.h"
#include "core/conn_hooks.h"
#include "core/user_manager.h"
#include "db/mysql.h"
#include "orm/time.h"
#include "service/sysn_alarm_file.h"
#include "support/db_env.h"
#include "support/log_capture.h"

namespace {

using Events = std::vector<std::string>;
constexpr char kFileServer[] = "omc-tcp-Server-port:7605";

// Only an optional sign, decimal digits and leading zeros within int64 parse; going one past
// either end, or any other text, gives 0.
TEST(ParseFileAlarmSeq, SignedDecimalWithinInt64ElseZero) {
  const std::pair<const char*, std::int64_t> cases[] = {
      {"7", 7},   {"+5", 5},   {"-3", -3}, {"007", 7},   {"0", 0},    {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN}, {"9223372036854775808", 0}, {"-9223372036854775809", 0},
      {"abc", 0}, {"", 0},     {" 5", 0},  {"5 ", 0},    {"1e3", 0},  {"+", 0}, {"-", 0}, {"+-1", 0}, {"0x10", 0},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(api::ParseFileAlarmSeq(text), want) << text;
}

// Keys sort bytewise, so uppercase B precedes alarmSeq; the leading field is not a key, and values
// with spaces print bare.
TEST(FormatMsgMap, SortedByKeyUnquoted) {
  omc::MsgBody body;
  body.RawData = "reqSyncAlarmFile;syncSource=1;reqId=7;alarmSeq=100;B=x y";
  ASSERT_TRUE(body.Decode().ok());
  EXPECT_EQ(api::FormatMsgMap(body), "map[B:x y alarmSeq:100 reqId:7 syncSource:1]");
  EXPECT_EQ(api::FormatMsgMap(omc::MsgBody{}), "map[]");
}

class SyncAlarmFileApiTest : public ::testing::Test {
 protected:
  // The result paths show this province as the gd directory and this device upper-cased as DEV1 in
  // the file name.
  static void SetUpTestSuite() { core::NewManager(kFileServer, "SMF#SZ_01", "gd", "dev1"); }
  void SetUp() override {
    db::SetClient(tdb_.shared());
    for (std::int64_t s = 1; s <= 9; ++s) Add("SZ_01", s);
    Add("SZ_02", 50);
    // mkdtemp replaces the XXXXXX in place; the resulting directory becomes FTPRoot, under which
    // every alarm file is written.
    char tmpl[] = "/tmp/qv-filereq-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    conf::OmcConf.FTPRoot = root_;
  }
  void TearDown() override {
    for (auto& c : conns_) core::OnConnectionLost(c);
    db::SetClient(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  void Add(const std::string& neId, std::int64_t seq) {
    ASSERT_TRUE(tdb_.db().Exec("INSERT INTO alarm (alarm_seq, ne_type, ne_id, alarm_title, event_time) "
                               "VALUES (?, 'SMF', ?, 't', '2024-01-01 10:00:00')",
                               {seq, neId}).ok());
  }
  static core::ChannelManager& m() { return *core::GetManager(kFileServer); }
  // An empty type registers the connection without logging it in.
  std::shared_ptr<testsupport::FakeConn> Connect(const std::string& name, const std::string& type) {
    auto c = std::make_shared<testsupport::FakeConn>(kFileServer);
    core::OnConnectionAdd(c);
    conns_.push_back(c);
    if (!type.empty()) {
      EXPECT_TRUE(m().LoginSuccess(*c->GetProperty("UID"), name, type).ok());
    }
    return c;
  }
  // Serves one request and waits until any alarm-file task it started has
  // ended (the task holds the connection until then); returns every frame sent.
  static Events Request(const std::shared_ptr<testsupport::FakeConn>& c, std::uint32_t type, const std::string& body) {
    // The count taken before serving includes the caller's copy, so any extra owner means the task
    // is still alive; the 60-second deadline keeps a stuck task from hanging the suite.
    const long before = c.use_count();
    api::SyncAlarmFileApi router;
    testsupport::Serve(router, c, type, body);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (c.use_count() > before && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(c.use_count(), before) << "alarm-file task still running";
    return c->Take();
  }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  qvtest::TestDatabase tdb_{"omc_db_test_file_api", "parseTime=true", qvtest::TestDatabase::Quiet()};
  std::vector<std::shared_ptr<testsupport::FakeConn>> conns_;
  std::string root_;
};

// Only the lowercase ftp type may request files, so msg, no login and FTP all get no permissions.
// A request that passes that check but finds nothing gets not find record with no log line.
TEST_F(SyncAlarmFileApiTest, RefusalTable) {
  auto ftp = Connect("fred", "ftp");
  auto msg = Connect("alice", "msg");
  auto fresh = Connect("", "");
  auto upper = Connect("uftp", "FTP");
  struct Case {
    std::shared_ptr<testsupport::FakeConn> conn;
    std::string body;
    const char* answer;
    const char* logLine;  // "" for none
  };
  const char* kNoPerm = "ackSyncAlarmFile;reqId=9;result=fail;resDesc=no permissions";
  const char* kNotFound = "ackSyncAlarmFile;reqId=9;result=fail;resDesc=not find record";
  // Decode faults are answered without reqId, and later refusals echo it. Sequence 9 is the
  // highest stored, so nothing follows it. Text that parses to 0 counts as no bound and finds
  // nothing, even though alarms 1 to 9 exist.
  const Case cases[] = {
      {ftp, "x;reqId=9", "ackSyncAlarmFile;result=fail;resDesc=missing parameter of message body",
       "inlaid message body missing parameter of message body"},
      {ftp, "x;syncSource=1", "ackSyncAlarmFile;result=fail;resDesc=missing parameter of message body",
       "inlaid message body missing parameter of message body"},
      {ftp, "x;reqId=9;syncSource", "ackSyncAlarmFile;result=fail;resDesc=inlaid message body",
       "inlaid message body inlaid message body"},
      {msg, "x;reqId=9;syncSource=1;alarmSeq=3", kNoPerm, "no permissions "},
      {fresh, "x;reqId=9;syncSource=1;alarmSeq=3", kNoPerm, "no permissions "},
      {upper, "x;reqId=9;syncSource=1;alarmSeq=3", kNoPerm, "no permissions "},
      // R4: nothing found, a bound that does not parse, no bounds at all.
      {ftp, "x;reqId=9;syncSource=1;alarmSeq=9", kNotFound, ""},
      {ftp, "x;reqId=9;syncSource=0;startTime=2024-01-01T00:00:00", kNotFound, ""},
      {ftp, "x;reqId=9;syncSource=0", kNotFound, ""},
      {ftp, "x;reqId=9;syncSource=00;alarmSeq=-3", kNotFound, ""},  // delivery log, no bounds
      {ftp, "x;reqId=9;syncSource=1;alarmSeq= 3", kNotFound, ""},   // counts as 0
      {ftp, "x;reqId=9;syncSource=1;alarmSeq=1e3", kNotFound, ""},
  };
  for (const auto& c : cases) {
    testsupport::LogCapture log;
    EXPECT_EQ(Request(c.conn, 5, c.body), (Events{std::string("send 6 ") + c.answer})) << c.body;
    if (*c.logLine == '\0') {
      EXPECT_EQ(log.Text(), "") << c.body;
    } else {
      EXPECT_EQ(log.Lines(), (std::vector<std::string>{c.logLine})) << c.body;
      EXPECT_TRUE(log.Contains("[ERROR]"));
    }
  }
  // No refused request may create the province directory under the root.
  EXPECT_FALSE(std::filesystem::exists(root_ + "/gd"));
}

// Without a UID the stop precedes the fail ack and no reqId is echoed. On an unknown channel the
// reqId has already been read, so it is echoed and the connection stays open.
TEST_F(SyncAlarmFileApiTest, ConnectionWithoutUidAndUnknownChannel) {
  auto noUid = std::make_shared<testsupport::FakeConn>(kFileServer);
  {
    testsupport::LogCapture log;
    EXPECT_EQ(Request(noUid, 5, "x;reqId=9;syncSource=1"),
              (Events{"stop", "send 6 ackSyncAlarmFile;result=fail;resDesc=server internal error"}));
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"inlaid message body server internal error"}));
  }
  auto stray = std::make_shared<testsupport::FakeConn>("omc-tcp-Server-port:1");
  stray->SetProperty("UID", "u");
  testsupport::LogCapture log;
  EXPECT_EQ(Request(stray, 5, "x;reqId=9;syncSource=1"),
            (Events{"send 6 ackSyncAlarmFile;reqId=9;result=fail;resDesc=server internal error"}));
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"server internal error"}));
}

// Types 5, 11 and 12 take the same path. The result always says reqId=2, whatever was sent. The
// file lies in a directory named by the same 14-digit local timestamp its name carries, followed
// by a three-digit counter.
TEST_F(SyncAlarmFileApiTest, AckThenResultOnEveryRequestType) {
  auto ftp = Connect("fred", "ftp");
  const std::regex result(
      "send 7 ackSyncAlarmFileResult;reqId=2;result=succ;fileName=(.*/gd/QV/PZ/OMC/FM/([0-9]{14})/"
      "GD-FM-OMC-DEV1-V0-([0-9]{14})-([0-9]{3})\\.txt)\\.zip;resDesc=succ");
  std::set<std::string> names;
  for (std::uint32_t type : {5u, 11u, 12u}) {
    // Compact timestamps of one fixed width compare in time order as plain strings, which the
    // EXPECT_GE and EXPECT_LE checks rely on.
    const std::string before = orm::Time::Now(orm::Zone::Local()).FormatCompact();
    Events ev = Request(ftp, type, "x;reqId=r" + std::to_string(type) + ";syncSource=1;alarmSeq=+7;extra=1");
    const std::string after = orm::Time::Now(orm::Zone::Local()).FormatCompact();
    ASSERT_EQ(ev.size(), 2u) << type;
    EXPECT_EQ(ev[0], "send 6 ackSyncAlarmFile;reqId=r" + std::to_string(type) + ";result=succ;resDesc=succ");
    std::smatch mt;
    ASSERT_TRUE(std::regex_match(ev[1], mt, result)) << ev[1];
    EXPECT_EQ(mt[1].str().rfind(root_ + "/gd/", 0), 0u);
    EXPECT_EQ(mt[2].str(), mt[3].str());
    EXPECT_GE(mt[2].str(), before);  // local time of acceptance
    EXPECT_LE(mt[2].str(), after);
    names.insert(mt[1].str());

    // Alarms 8 and 9 of the channel's NE, each with its trailer.
    auto want = service::GetAlarmOfAlarmSeq("SMF", "SZ_01", 7);
    ASSERT_TRUE(want.ok());
    ASSERT_EQ(want->size(), 2u);
    EXPECT_EQ(ReadFile(mt[1].str()), service::AlarmFileContent(*want));
    // The zip lies beside the text file, and its path is what the result names.
    EXPECT_TRUE(std::filesystem::exists(mt[1].str() + ".zip"));
  }
  EXPECT_EQ(names.size(), 3u);  // requests of one second never share a file
}

// With an empty reqId the ack leaves it out, the result still says reqId=2, and a request past the
// last alarm starts no task.
TEST_F(SyncAlarmFileApiTest, EmptyReqIdIsLeftOutOfTheAckAndResultSaysTwo) {
  auto ftp = Connect("fred", "ftp");
  Events ev = Request(ftp, 5, "x;reqId=;syncSource=1;alarmSeq=8");
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0], "send 6 ackSyncAlarmFile;result=succ;resDesc=succ");
  EXPECT_EQ(ev[1].rfind("send 7 ackSyncAlarmFileResult;reqId=2;result=succ;fileName=" + root_ + "/gd/", 0), 0u)
      << ev[1];
  EXPECT_EQ(Request(ftp, 5, "x;reqId=;syncSource=1;alarmSeq=9"),
            (Events{"send 6 ackSyncAlarmFile;result=fail;resDesc=not find record"}));
}

TEST_F(SyncAlarmFileApiTest, WriteFailureLeavesTheAckAlone) {
  auto ftp = Connect("fred", "ftp");
  // After the success ack, the task cannot write the file, so no type-7 frame follows and only the
  // msg.Msg trace is printed.
  std::ofstream(root_ + "/gd").put('x');  // the province step cannot become a directory
  ::testing::internal::CaptureStdout();
  Events ev = Request(ftp, 5, "x;reqId=4;syncSource=1;alarmSeq=1");
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(ev, (Events{"send 6 ackSyncAlarmFile;reqId=4;result=succ;resDesc=succ"}));
  EXPECT_EQ(out, "msg.Msg: map[alarmSeq:1 reqId:4 syncSource:1]\n");  // no "meta:" line
}

// The msg.Msg trace appears only once decoding and the permission check pass, even when the
// request is then refused; an empty value prints as its key and a bare colon.
TEST_F(SyncAlarmFileApiTest, MsgLineForEveryRequestPastThePermissionCheck) {
  auto ftp = Connect("fred", "ftp");
  auto msg = Connect("alice", "msg");
  struct Case {
    std::shared_ptr<testsupport::FakeConn> conn;
    const char* body;
    const char* out;
  };
  const Case cases[] = {
      {ftp, "reqSyncAlarmFile;syncSource=1;reqId=7;alarmSeq=100", "msg.Msg: map[alarmSeq:100 reqId:7 syncSource:1]\n"},
      {ftp, "x;syncSource=0;reqId=7;startTime=2024-01-01 10:00:00;endTime=",
       "msg.Msg: map[endTime: reqId:7 startTime:2024-01-01 10:00:00 syncSource:0]\n"},
      {msg, "x;syncSource=1;reqId=7;alarmSeq=100", ""},
      {ftp, "x;reqId=7", ""},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStdout();
    Events ev = Request(c.conn, 5, c.body);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.out) << c.body;
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_NE(ev[0].find("result=fail"), std::string::npos) << ev[0];
  }
}

// Two threads serve different request types on one channel at once. After both Serve calls return,
// the loop polls both connections until each has its ack and its result.
TEST_F(SyncAlarmFileApiTest, ConcurrentClientsOfOneChannelGetSeparateFiles) {
  auto a = Connect("fred", "ftp");
  auto b = Connect("gina", "ftp");
  std::thread ta([&] { api::SyncAlarmFileApi r; testsupport::Serve(r, a, 5, "x;reqId=1;syncSource=1;alarmSeq=1"); });
  std::thread tb([&] { api::SyncAlarmFileApi r; testsupport::Serve(r, b, 12, "x;reqId=2;syncSource=1;alarmSeq=1"); });
  ta.join();
  tb.join();
  // Wait for both results.
  Events ea, eb;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((ea.size() < 2 || eb.size() < 2) && std::chrono::steady_clock::now() < deadline) {
    for (auto& e : a->Take()) ea.push_back(e);
    for (auto& e : b->Take()) eb.push_back(e);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(ea.size(), 2u);
  ASSERT_EQ(eb.size(), 2u);
  // Cuts the path between "fileName=" (9 characters) and ";resDesc".
  auto file = [](const std::string& ev) {
    const auto at = ev.find("fileName=");
    return ev.substr(at + 9, ev.find(";resDesc") - at - 9);
  };
  EXPECT_NE(file(ea[1]), file(eb[1]));
  auto want = service::AlarmFileContent(*service::GetAlarmOfAlarmSeq("SMF", "SZ_01", 1));
  // Dropping the 4-character ".zip" gives the text file each result names, and both files must
  // hold the same alarms.
  for (const auto& f : {file(ea[1]), file(eb[1])}) EXPECT_EQ(ReadFile(f.substr(0, f.size() - 4)), want);
}

}  // namespace
