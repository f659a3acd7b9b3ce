// Real-time delivery against the real agent and database: pushes to "msg"
// clients, delivery records, resynchronisation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "e2e/agent_fixture.h"

namespace e2e {
namespace {

using testsupport::OmcClient;

// Builds the exact body the tests expect the agent to push for an alarm added with this seq,
// compared byte for byte, so key order, spelling and the fixed fields must match what is stored.
// The alarmId is "A-" plus the seq, so seq 9 gives "A-9".
std::string AlarmJson(long long seq, const std::string& title = "Link down",
                      const std::string& eventTime = "2026-12-01 08:30:00") {
  return "{\"alarmSeq\":" + std::to_string(seq) + ",\"alarmTitle\":\"" + title +
         "\",\"alarmStatus\":1,\"alarmType\":\"Communication\",\"origSeverity\":2,\"eventTime\":\"" + eventTime +
         "\",\"alarmId\":\"A-" + std::to_string(seq) +
         "\",\"specificProblemID\":\"SP-9\",\"specificProblem\":\"link\",\"neUID\":\"SZ_01\",\"neName\":\"SZ-SMF-01\","
         "\"neType\":\"SMF\",\"objectUID\":\"obj-uid\",\"objectName\":\"SZ-SMF-01\",\"objectType\":\"Board\","
         "\"locationInfo\":\"rack 1\",\"addInfo\":\"info\",\"PVFlag\":\"1\",\"province\":\"gd\"}";
}

// Two "msg" clients and one "ftp" client are logged in; only the "msg" ones may receive pushes or
// get delivery rows.
TEST(RealTime, PushesNewAlarmsToMsgClientsOnlyAndRecordsDeliveries) {
  Agent agent("rt", {});
  agent.AddUser("m1", "pw1");
  agent.AddUser("m2", "pw2");
  agent.AddUser("f1", "pw3");
  // Alarms 1 to 3 exist before start-up, so StartPastLoopStart leaves the loop starting after them
  // and none of them is ever pushed.
  for (int s = 1; s <= 3; ++s) agent.AddAlarm(s);
  agent.StartPastLoopStart();

  OmcClient m1, m2, f1;
  ASSERT_TRUE(m1.Connect(agent.Port()) && m2.Connect(agent.Port()) && f1.Connect(agent.Port()));
  ASSERT_EQ(Login(m1, "m1", "pw1", "msg"), "ackLoginAlarm;result=succ;resDesc=succ");
  ASSERT_EQ(Login(m2, "m2", "pw2", "msg"), "ackLoginAlarm;result=succ;resDesc=succ");
  ASSERT_EQ(Login(f1, "f1", "pw3", "ftp"), "ackLoginAlarm;result=succ;resDesc=succ");

  // Stored before start: never pushed. New ones, with a gap: pushed in order.
  agent.AddAlarm(4, "Fan <fail> & \"hot\"");
  agent.AddAlarm(9);
  // Each "msg" client gets 4 and then 9 in order; the missing 5 to 8 do not hold delivery up.
  for (OmcClient* c : {&m1, &m2}) {
    auto a = c->Read(10s);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->type, 0);
    EXPECT_EQ(a->body, AlarmJson(4, "Fan \\u003cfail\\u003e \\u0026 \\\"hot\\\""));
    auto b = c->Read(10s);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->body, AlarmJson(9));
  }
  // The "ftp" client must get nothing, not even after a full second.
  EXPECT_FALSE(f1.Read(1s));

  // One delivery row per alarm and "msg" client.
  std::vector<testsupport::Row> rows;
  // Delivery rows are written after the push, so the table is polled up to 50 times at 100 ms (5
  // s) until 2 alarms × 2 "msg" clients = 4 rows are there.
  for (int i = 0; i < 50; ++i) {
    rows = agent.Db().Query("SELECT op_user, src_ip, ne_type, ne_id, alarm_seq, alarm_id, alarm_code, "
                            "DATE_FORMAT(event_time, '%Y-%m-%d %H:%i:%s') FROM `" + agent.DbName() +
                            "`.nbi_alarm_log ORDER BY alarm_seq, op_user");
    if (rows.size() >= 4) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(rows.size(), 4u);
  // Sorting by alarm_seq and then op_user puts alarm 4 for m1 and m2 in rows 0 and 1, and alarm 9
  // in rows 2 and 3.
  EXPECT_EQ(*rows[0][0], "m1");
  // src_ip must equal the client socket's own local address, that is, the peer address as the
  // agent sees it.
  EXPECT_EQ(*rows[0][1], m1.LocalAddr());
  EXPECT_EQ(*rows[1][0], "m2");
  EXPECT_EQ(*rows[1][1], m2.LocalAddr());
  for (auto& r : rows) {
    EXPECT_EQ(*r[2], "SMF");
    EXPECT_EQ(*r[3], "SZ_01");
    // alarm_code is expected to be stored as "0" in every row.
    EXPECT_EQ(*r[6], "0");
    EXPECT_EQ(*r[7], "2026-12-01 08:30:00");  // zone UTC: the stored digits
  }
  // Row 2 is m1's row for alarm 9, with the alarm_id that AlarmJson(9) also carries.
  EXPECT_EQ(*rows[2][4], "9");
  EXPECT_EQ(*rows[2][5], "A-9");
}

TEST(RealTime, DeliveryEventTimeFollowsTheConnectionZone) {
  AgentOptions opts;
  // The DSN's loc parameter is Asia/Shanghai, with its "/" written as %2F, so the agent's
  // connection uses that zone.
  opts.dsnParams = "charset=utf8mb4&parseTime=True&loc=Asia%2FShanghai";
  Agent agent("rtzone", opts);
  agent.AddUser("m1", "pw1");
  agent.AddAlarm(1);
  agent.StartPastLoopStart();
  OmcClient m1;
  ASSERT_TRUE(m1.Connect(agent.Port()));
  ASSERT_EQ(Login(m1, "m1", "pw1", "msg"), "ackLoginAlarm;result=succ;resDesc=succ");
  agent.AddAlarm(2);
  auto a = m1.Read(10s);
  ASSERT_TRUE(a);
  // Read in the connection's zone, the digits are the stored ones.
  EXPECT_EQ(a->body, AlarmJson(2));
  // The stored 08:30 is read as UTC and written through the Shanghai connection, which is 8 hours
  // ahead, so 08:30 + 8 h = 16:30 is expected.
  std::string t;
  // The loop keeps polling while the read returns an empty text, which means no delivery row has
  // been written yet.
  for (int i = 0; i < 50 && t.empty(); ++i) {
    t = agent.Db().Scalar("SELECT DATE_FORMAT(event_time, '%Y-%m-%d %H:%i:%s') FROM `" + agent.DbName() +
                          "`.nbi_alarm_log");
    if (t.empty()) std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(t, "2026-12-01 16:30:00");  // the text read as UTC, written 8 hours east
}

TEST(RealTime, ResynchronisationAcceptedAndRefused) {
  Agent agent("resync", {});
  agent.AddUser("m1", "pw1");
  agent.AddUser("f1", "pw2");
  for (int s = 1; s <= 5; ++s) agent.AddAlarm(s);
  // Alarms 1 to 5 and 8 exist, and 6 and 7 do not, which gives the gap that the accepted
  // resynchronisation must step over.
  agent.AddAlarm(8);
  agent.StartPastLoopStart();

  OmcClient m1, f1;
  ASSERT_TRUE(m1.Connect(agent.Port()) && f1.Connect(agent.Port()));
  // The helper sends a type 3 request and expects a type 4 answer. On a timeout it returns an
  // empty text, so the caller's EXPECT_EQ fails instead of reading an empty optional.
  auto ask = [](OmcClient& c, const std::string& body) {
    c.Send(3, body);
    auto f = c.Read(10s);
    EXPECT_TRUE(f);
    if (!f) return std::string();
    EXPECT_EQ(f->type, 4);
    return f->body;
  };
  // Before login a resynchronisation is refused, and the reqId is echoed in the refusal.
  EXPECT_EQ(ask(m1, "x;reqId=1;alarmSeq=2"), "ackSyncAlarmMsg;reqId=1;result=fail;resDesc=no permissions");
  ASSERT_EQ(Login(m1, "m1", "pw1", "msg"), "ackLoginAlarm;result=succ;resDesc=succ");
  ASSERT_EQ(Login(f1, "f1", "pw2", "ftp"), "ackLoginAlarm;result=succ;resDesc=succ");
  // A logged-in "ftp" client is refused in the same way, so only "msg" clients may resynchronise.
  EXPECT_EQ(ask(f1, "x;reqId=1;alarmSeq=2"), "ackSyncAlarmMsg;reqId=1;result=fail;resDesc=no permissions");

  const std::string invalid = "result=fail;resDesc=invalid parameter of message body";
  // Rejected are zero, a negative number, an empty value, leading or trailing spaces, a decimal,
  // an exponent, letters, and a 20-digit number above the signed 64-bit maximum. Each rejection
  // still echoes reqId 9.
  for (const char* bad : {"0", "-5", "", " 3", "3 ", "2.0", "1e3", "abc", "99999999999999999999"}) {
    EXPECT_EQ(ask(m1, std::string("x;reqId=9;alarmSeq=") + bad), "ackSyncAlarmMsg;reqId=9;" + invalid) << bad;
  }
  // With alarmSeq absent, the answer carries no reqId, even though one was sent.
  EXPECT_EQ(ask(m1, "x;reqId=9"), "ackSyncAlarmMsg;result=fail;resDesc=missing parameter of message body");
  // A key with no "=" gets its own failure text, again without a reqId.
  EXPECT_EQ(ask(m1, "x;alarmSeq"), "ackSyncAlarmMsg;result=fail;resDesc=inlaid message body");
  // Seq 9 is above every stored alarm, so it is refused as not existing.
  EXPECT_EQ(ask(m1, "x;reqId=9;alarmSeq=9"), "ackSyncAlarmMsg;reqId=9;result=fail;resDesc=alarm seq does not exist");

  // A gap (6 is missing, 8 exists) is accepted; +4 means 4.
  EXPECT_EQ(ask(m1, "x;reqId=;alarmSeq=+4"), "ackSyncAlarmMsg;result=succ;resDesc=succ");
  // The empty "reqId=" is left out of the ack. The pushes then start at 4 and go on to 5 and 8,
  // skipping the absent 6 and 7.
  for (long long seq : {4, 5, 8}) {
    auto a = m1.Read(10s);
    ASSERT_TRUE(a) << seq;
    EXPECT_EQ(a->type, 0);
    EXPECT_EQ(a->body, AlarmJson(seq));
  }
  // None of the resynchronised alarms reaches the "ftp" client.
  EXPECT_FALSE(f1.Read(500ms));
}

TEST(RealTime, FailingQueriesKeepTheSequenceAndDeliveryResumes) {
  // The alarm table vanishes for a while: every pass logs "db error" and
  // keeps its alarm sequence; a real server restart is covered by DbRestart.
  Agent agent("dbdown", {});
  agent.AddUser("m1", "pw1");
  agent.AddAlarm(1);
  agent.StartPastLoopStart();
  OmcClient m1;
  ASSERT_TRUE(m1.Connect(agent.Port()));
  ASSERT_EQ(Login(m1, "m1", "pw1", "msg"), "ackLoginAlarm;result=succ;resDesc=succ");
  const std::string db = "`" + agent.DbName() + "`";
  // With the table renamed, every read of the real-time pass fails until it is renamed back.
  agent.Db().Exec("RENAME TABLE " + db + ".alarm TO " + db + ".alarm_away");
  // The test waits for at least one failing pass to be logged before it restores the table.
  EXPECT_TRUE(agent.WaitForLog("db error "));
  agent.Db().Exec("RENAME TABLE " + db + ".alarm_away TO " + db + ".alarm");
  agent.AddAlarm(2);
  auto a = m1.Read(10s);
  ASSERT_TRUE(a);
  // Alarm 2 arrives, and not alarm 1 again, so the loop resumed from the sequence it held before
  // the failures.
  EXPECT_EQ(a->body, AlarmJson(2));
}

TEST(RealTime, AlarmBeyondThe32BitRangeIsNamedAndTheOthersAreStillPushed) {
  Agent agent("rt32", {});
  agent.AddUser("m1", "pw1");
  agent.AddAlarm(1);
  agent.StartPastLoopStart();
  OmcClient m1;
  ASSERT_TRUE(m1.Connect(agent.Port()));
  ASSERT_EQ(Login(m1, "m1", "pw1", "msg"), "ackLoginAlarm;result=succ;resDesc=succ");

  agent.AddAlarm(2);
  agent.AddAlarm(4294967296LL + 3);  // its low 32 bits would read as 3
  // The row's id is read before 3 and 4 are added, so the log line can be matched by that id.
  const std::string id = agent.Db().Scalar("SELECT id FROM `" + agent.DbName() + "`.alarm WHERE alarm_seq = 4294967299");
  agent.AddAlarm(3);
  agent.AddAlarm(4);
  std::vector<long long> got;
  // Three pushes are read. The out-of-range row lies between 2 and 3 in storing order but is
  // skipped, so 2, 3 and 4 arrive.
  while (got.size() < 3) {
    auto f = m1.Read(10s);
    ASSERT_TRUE(f) << "got " << got.size();
    EXPECT_EQ(f->type, 0);
    got.push_back(SeqOf(f->body));
  }
  EXPECT_EQ(got, (std::vector<long long>{2, 3, 4}));
  ASSERT_TRUE(agent.WaitForLog("alarm id " + id + " not pushed: its alarm_seq 4294967299 lies outside the signed 32-bit range"))
      << agent.Output();

  // Delivery goes on, and the row is named once.
  agent.AddAlarm(5);
  auto f = m1.Read(10s);
  ASSERT_TRUE(f);
  EXPECT_EQ(SeqOf(f->body), 5);
  // Nothing more is pushed after 5, so the skipped row is never retried as a push.
  EXPECT_FALSE(m1.Read(1s));
  const std::string out = agent.Output();
  std::size_t n = 0;
  // Each match restarts the search one character later, so every occurrence of the message in the
  // output is counted.
  for (auto at = out.find("lies outside the signed 32-bit range"); at != std::string::npos;
       at = out.find("lies outside the signed 32-bit range", at + 1)) {
    ++n;
  }
  EXPECT_EQ(n, 1u) << out;
  // There are four delivery rows, one each for 2, 3, 4 and 5, and none for the skipped row.
  EXPECT_EQ(agent.Db().Scalar("SELECT COUNT(*) FROM `" + agent.DbName() + "`.nbi_alarm_log"), "4");
}

TEST(RealTime, BacklogBeyondOneBatchIsDeliveredByPassesBackToBack) {
  AgentOptions opts;
  opts.realtimePauseMs = "3000";  // ten passes with pauses between would take 30 s
  Agent agent("rtbacklog", opts);
  agent.AddUser("m1", "pw1");
  agent.AddUser("m2", "pw2");
  agent.AddAlarm(1);
  ::setenv("QV_TEST_RT_BATCH", "100", 1);
  agent.Start();
  ::unsetenv("QV_TEST_RT_BATCH");
  OmcClient m1, m2;
  ASSERT_TRUE(m1.Connect(agent.Port()) && m2.Connect(agent.Port()));
  ASSERT_EQ(Login(m1, "m1", "pw1", "msg"), "ackLoginAlarm;result=succ;resDesc=succ");
  ASSERT_EQ(Login(m2, "m2", "pw2", "msg"), "ackLoginAlarm;result=succ;resDesc=succ");
  // Once alarm 2 arrives the loop has its start; then 1000 at once.
  agent.AddAlarm(2);
  for (OmcClient* c : {&m1, &m2}) {
    auto f = c->Read(15s);
    ASSERT_TRUE(f);
    ASSERT_EQ(SeqOf(f->body), 2);
  }
  // MariaDB's sequence table seq_3_to_1002 yields 3 to 1002, so 1000 alarms are stored by one
  // statement.
  agent.Db().Exec("INSERT INTO `" + agent.DbName() +
                  "`.alarm (alarm_seq, alarm_id, ne_id, ne_type, alarm_title, event_time) "
                  "SELECT seq, CONCAT('A-', seq), 'SZ_01', 'SMF', 'Link down', '2026-12-01 08:30:00' FROM seq_3_to_1002");
  const auto stored = std::chrono::steady_clock::now();
  for (OmcClient* c : {&m1, &m2}) {
    // The clients are read in turn; each has its pushes queued, so reading m1 fully first does not
    // lose any of m2's pushes.
    for (long long want = 3; want <= 1002; ++want) {
      auto f = c->Read(15s);
      ASSERT_TRUE(f) << "waiting for " << want;
      ASSERT_EQ(SeqOf(f->body), want);  // ascending, no gap, no duplicate
    }
  }
  // One pause at most, not one per batch of 100.
  EXPECT_LT(std::chrono::steady_clock::now() - stored, 15s);
  EXPECT_FALSE(m1.Read(500ms));
  std::string rows;
  // The test waits for 2002 rows: alarms 2 to 1002 make 1001 alarms, times 2 clients.
  for (int i = 0; i < 100 && rows != "2002"; ++i) {
    rows = agent.Db().Scalar("SELECT COUNT(*) FROM `" + agent.DbName() + "`.nbi_alarm_log");
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(rows, "2002");
  // The count of distinct (op_user, alarm_seq) pairs equals the total, so no delivery was recorded
  // twice.
  EXPECT_EQ(agent.Db().Scalar("SELECT COUNT(DISTINCT op_user, alarm_seq) FROM `" + agent.DbName() + "`.nbi_alarm_log"),
            "2002");
}

// The alarmId of a pushed alarm's JSON body.
std::string AlarmIdOf(const std::string& body) {
  const std::string key = "\"alarmId\":\"";
  const auto at = body.find(key);
  // If the key is missing, an empty text is returned; for a body containing "alarmId":"A-9" the
  // result is A-9.
  if (at == std::string::npos) return "";
  const auto from = at + key.size();
  return body.substr(from, body.find('"', from) - from);
}

TEST(RealTime, RunsOfEqualSequenceNumbersAcrossBatchEndsArePushedOnceInOrder) {
  Agent agent("rtties", {});
  agent.AddUser("m1", "pw1");
  agent.AddAlarm(1);
  ::setenv("QV_TEST_RT_BATCH", "5", 1);
  agent.StartPastLoopStart();
  ::unsetenv("QV_TEST_RT_BATCH");
  OmcClient m1;
  ASSERT_TRUE(m1.Connect(agent.Port()));
  ASSERT_EQ(Login(m1, "m1", "pw1", "msg"), "ackLoginAlarm;result=succ;resDesc=succ");
  // 40 alarms in runs of 1 to 7 equal numbers, stored at once; ids rise in
  // storing order, so storing order is the delivery order.
  const std::vector<std::pair<int, int>> runs{{2, 2}, {3, 7}, {4, 1}, {5, 5}, {6, 6}, {7, 3}, {8, 7}, {9, 4}, {10, 5}};
  std::string values;
  std::vector<std::string> want;
  std::vector<std::string> fromFour;  // what a resynchronisation to 4 brings
  for (const auto& [seq, count] : runs) {
    for (int i = 0; i < count; ++i) {
      // The ids are T-0 to T-39 in storing order, so the expected push order is simply the order
      // in which want was filled.
      const std::string id = "T-" + std::to_string(want.size());
      values += std::string(values.empty() ? "" : ",") + "(" + std::to_string(seq) + ",'" + id +
                "','SZ_01','SMF','Link down','2026-12-01 08:30:00')";
      want.push_back(id);
      // The alarms from seq 4 upward are 40 − 2 − 7 = 31, the expected answer to a
      // resynchronisation to 4.
      if (seq >= 4) fromFour.push_back(id);
    }
  }
  ASSERT_EQ(want.size(), 40u);
  // All 40 rows are stored by one multi-row insert, so no pass can see only part of them.
  agent.Db().Exec("INSERT INTO `" + agent.DbName() +
                  "`.alarm (alarm_seq, alarm_id, ne_id, ne_type, alarm_title, event_time) VALUES " + values);
  // The reader stops at the first timeout, so a short list makes the comparison fail rather than
  // wait forever.
  auto readIds = [&](std::size_t n) {
    std::vector<std::string> got;
    while (got.size() < n) {
      auto f = m1.Read(10s);
      if (!f) break;
      EXPECT_EQ(f->type, 0);
      got.push_back(AlarmIdOf(f->body));
    }
    return got;
  };
  EXPECT_EQ(readIds(want.size()), want);
  EXPECT_FALSE(m1.Read(500ms));
  std::string rows;
  for (int i = 0; i < 100 && rows != "40"; ++i) {
    // Each of the 40 alarms must have a delivery row, and the total count below must also be 40,
    // so none was written twice.
    rows = agent.Db().Scalar("SELECT COUNT(DISTINCT a_id) FROM `" + agent.DbName() + "`.nbi_alarm_log");
    if (rows != "40") std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(rows, "40");
  EXPECT_EQ(agent.Db().Scalar("SELECT COUNT(*) FROM `" + agent.DbName() + "`.nbi_alarm_log"), "40");

  // A resynchronisation to a number with a run takes that whole run.
  m1.Send(3, "x;reqId=5;alarmSeq=4");
  auto ack = m1.Read(10s);
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->body, "ackSyncAlarmMsg;reqId=5;result=succ;resDesc=succ");
  // The 31 alarms from seq 4 upward come back in storing order, and nothing follows them.
  EXPECT_EQ(readIds(fromFour.size()), fromFour);
  EXPECT_FALSE(m1.Read(500ms));
}

TEST(RealTime, WithoutTheSequenceIndexAlarmsAreStillPushed) {
  // A table of the OMC without the index the read asks for: one refused
  // read, then reads without the hint.
  Agent agent("rtnoidx", {});
  agent.AddUser("m1", "pw1");
  agent.AddAlarm(1);
  // The index is dropped before start-up, so the agent's very first hinted read is refused.
  agent.Db().Exec("ALTER TABLE `" + agent.DbName() + "`.alarm DROP INDEX idx_alarm_ne_seq");
  agent.StartPastLoopStart();
  OmcClient m1;
  ASSERT_TRUE(m1.Connect(agent.Port()));
  ASSERT_EQ(Login(m1, "m1", "pw1", "msg"), "ackLoginAlarm;result=succ;resDesc=succ");
  // Two alarms share seq 2, and both must be pushed.
  for (long long s : {2, 2, 3}) agent.AddAlarm(s);
  std::vector<long long> got;
  while (got.size() < 3) {
    auto f = m1.Read(10s);
    ASSERT_TRUE(f) << agent.Output();
    got.push_back(SeqOf(f->body));
  }
  EXPECT_EQ(got, (std::vector<long long>{2, 2, 3}));
  agent.AddAlarm(4);
  auto f = m1.Read(10s);
  ASSERT_TRUE(f);
  EXPECT_EQ(SeqOf(f->body), 4);
  const std::string out = agent.Output();
  // The refused read must not show up as a "db error" line.
  EXPECT_EQ(out.find("db error"), std::string::npos) << out;
  // The refused read's error text must appear exactly once, so the agent does not try the hinted
  // read again.
  const auto first = out.find("Error 1176 ");
  EXPECT_NE(first, std::string::npos) << out;  // the refused read, reported once
  EXPECT_EQ(out.find("Error 1176 ", first + 1), std::string::npos) << out;
}

}  // namespace
}  // namespace e2e
