/*
 * Table-driven tests for two routers served through a fake connection. The heartbeat router must
 * answer every body with exactly one type-9 frame that echoes the last reqId or names the decode
 * fault, and it logs one error line only for faults. The close router must only stop the
 * connection, silently, whatever the body.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/fake_conn.h"
#include "api/close.h"
#include "api/heart_beat.h"
#include "support/log_capture.h"

namespace {

using Events = std::vector<std::string>;

TEST(HeartBeatApi, AnswersEveryBodyAsTypeNine) {
  struct Case {
    std::uint32_t type;
    const char* body;
    const char* answer;
    const char* logLine;  // "" for none
  };
  const char* kInlaid = "ackHeartBeat;result=fail;resDesc=inlaid message body";
  const char* kMissing = "ackHeartBeat;result=fail;resDesc=missing parameter of message body";
  // The first field is skipped, and keys match only exactly, with no case folding and no trimmed
  // space. A repeated reqId keeps its last value and extra keys are dropped. A trailing semicolon,
  // or a field without exactly one '=', makes the body inlaid.
  const Case cases[] = {
      {8, "x;reqId=42", "ackHeartBeat;reqId=42", ""},
      {255, "x;reqId=42", "ackHeartBeat;reqId=42", ""},
      {8, "x;reqId=7;foo=bar", "ackHeartBeat;reqId=7", ""},
      {8, "x;reqId=", "ackHeartBeat;reqId=", ""},
      {8, "x;reqId=1;reqId=2", "ackHeartBeat;reqId=2", ""},
      {8, "x", kMissing, "missing parameter of message body"},
      {8, "", kMissing, "missing parameter of message body"},
      {8, "reqId=5", kMissing, "missing parameter of message body"},
      {8, "x;ReqId=5", kMissing, "missing parameter of message body"},
      {8, "x; reqId=5", kMissing, "missing parameter of message body"},
      {8, "x;reqId=1;", kInlaid, "inlaid message body invalid msg body"},
      {8, "x;reqId=1;foo", kInlaid, "inlaid message body invalid msg body"},
      {255, "x;reqId=a=b", kInlaid, "inlaid message body invalid msg body"},
  };
  api::HeartBeatApi router;
  for (const auto& c : cases) {
    auto conn = std::make_shared<testsupport::FakeConn>("omc-tcp-Server-port:7400");
    testsupport::LogCapture log;
    testsupport::Serve(router, conn, c.type, c.body);
    EXPECT_EQ(conn->Take(), (Events{std::string("send 9 ") + c.answer})) << c.body;
    const auto lines = log.Lines();
    // An empty logLine means no log output at all, not merely no error line.
    if (*c.logLine == '\0') {
      EXPECT_EQ(log.Text(), "") << c.body;
    } else {
      ASSERT_EQ(lines.size(), 1u) << c.body << "\n" << log.Text();
      EXPECT_EQ(lines[0], c.logLine) << c.body;
      EXPECT_TRUE(log.Contains("[ERROR]"));
    }
  }
}

TEST(CloseApi, StopsWhateverTheBody) {
  api::CloseApi router;
  for (const char* body : {"", "x;reqId=1", "garbage;;;=", "\xff"}) {
    auto conn = std::make_shared<testsupport::FakeConn>("omc-tcp-Server-port:7400");
    testsupport::LogCapture log;
    testsupport::Serve(router, conn, 10, body);
    EXPECT_EQ(conn->Take(), (Events{"stop"})) << body;
    EXPECT_EQ(log.Text(), "");
  }
}

}  // namespace
