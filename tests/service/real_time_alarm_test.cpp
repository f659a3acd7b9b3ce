/*
 * Checks the real-time alarm queries against a test database. GetRealTimeAlarm returns one NE's
 * alarms from a sequence on, in ascending order, optionally limited, and skips stored sequences
 * beyond the 32-bit range. FindAlarmsBeyondRange lists those skipped rows by id, HasAlarmFrom
 * tests for existence, and ReadAlarmsAfter pages through rows with a (seq, afterId) cursor.
 * GetLastAlarmSeq gives the next sequence to expect, and the pure helpers MaxAlarm and
 * NextAlarmSeq do the same arithmetic with kSeqPastEnd as the marker when no 32-bit successor
 * exists. The fixture installs the database client per test with db::SetClient and clears it
 * afterwards.
 */
#include "service/real_time_alarm.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "db/mysql.h"
#include "orm/rows.h"
#include "support/db_env.h"
#include "support/log_capture.h"

namespace {

constexpr std::int32_t kTop = std::numeric_limits<std::int32_t>::max();

class RealTimeQueryTest : public ::testing::Test {
 protected:
  void SetUp() override { db::SetClient(tdb_.shared()); }
  void TearDown() override { db::SetClient(nullptr); }

  // Every row gets the same ne_name, object_name, 'Minor' severity and event time, so the
  // conversion results checked below are predictable.
  void Add(const std::string& type, const std::string& id, std::int64_t seq, const std::string& title = "t") {
    ASSERT_TRUE(tdb_.db().Exec(
        "INSERT INTO alarm (alarm_seq, ne_type, ne_id, ne_name, object_name, alarm_title, orig_severity, "
        "event_time) VALUES (?, ?, ?, 'ne-name', 'stored-object', ?, 'Minor', '2024-05-06 07:08:09')",
        {seq, type, id, title}).ok());
  }
  // Reads an integer cell using the result set's zone; -1 remains, and the test fails, if
  // conversion fails.
  static std::int64_t Int(const orm::Cell& c, const orm::Zone& loc) {
    std::int64_t v = -1;
    EXPECT_TRUE(orm::ConvertCell(c, loc, v).ok());
    return v;
  }
  static std::vector<std::int32_t> Seqs(const std::vector<service::OmcAlarm>& v) {
    std::vector<std::int32_t> out;
    for (const auto& a : v) out.push_back(a.AlarmSeq);
    return out;
  }

  qvtest::TestDatabase tdb_{"omc_db_test_rtq", "parseTime=true", qvtest::TestDatabase::Quiet()};
};

TEST_F(RealTimeQueryTest, AlarmsOfOneNeFromASequenceAscending) {
  // Inserted out of order, so the ascending result has to come from the query. The rows added for
  // SZ_02 and AMF must be filtered out by NE id and type.
  for (std::int64_t s : {5, 2, 9, 4, 1}) Add("SMF", "SZ_01", s, "a" + std::to_string(s));
  Add("SMF", "SZ_02", 7);
  Add("AMF", "SZ_01", 8);
  auto got = service::GetRealTimeAlarm("SMF", "SZ_01", 4);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(Seqs(*got), (std::vector<std::int32_t>{4, 5, 9}));
  const auto& a = got->front();
  EXPECT_EQ(a.AlarmTitle, "a4");
  EXPECT_EQ(a.NeUID, "SZ_01");
  EXPECT_EQ(a.ObjectName, "ne-name");  // converted, not the stored object name
  EXPECT_EQ(a.OrigSeverity, 3);
  EXPECT_EQ(a.EventTime, "2024-05-06 07:08:09");
  EXPECT_GT(a.AId, 0);

  auto none = service::GetRealTimeAlarm("SMF", "SZ_01", 10);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  // Texts are bound, never spliced into the statement.
  auto odd = service::GetRealTimeAlarm("SMF' or '1'='1", "SZ_01", 1);
  ASSERT_TRUE(odd.ok());
  EXPECT_TRUE(odd->empty());
}

TEST_F(RealTimeQueryTest, LimitedAndWithinThe32BitRange) {
  // 2147483648 and 4294967297 do not fit in 32 bits. They are inserted between ordinary rows so
  // that filtering cannot rely on insertion order.
  for (std::int64_t s : std::vector<std::int64_t>{6, 2, 4294967296LL + 1, 3, 2147483648LL, 5, 4}) Add("SMF", "SZ_01", s);
  struct Case {
    std::int64_t limit;
    std::vector<std::int32_t> want;
  } cases[] = {{-1, {3, 4, 5, 6}}, {2, {3, 4}}, {4, {3, 4, 5, 6}}, {10, {3, 4, 5, 6}}};
  for (const auto& c : cases) {
    auto got = service::GetRealTimeAlarm("SMF", "SZ_01", 3, c.limit);
    ASSERT_TRUE(got.ok()) << got.error().Text();
    EXPECT_EQ(Seqs(*got), c.want) << c.limit;
  }
  // Returned in id order, which is insertion order, not by sequence: 4294967297 comes before
  // 2147483648. The second argument is an id cursor, as the call that follows shows.
  auto beyond = service::FindAlarmsBeyondRange("SMF", "SZ_01", 0, 10);
  ASSERT_TRUE(beyond.ok());
  ASSERT_EQ(beyond->size(), 2u);
  EXPECT_EQ(beyond->at(0).seq, 4294967296LL + 1);
  EXPECT_EQ(beyond->at(1).seq, 2147483648LL);
  auto later = service::FindAlarmsBeyondRange("SMF", "SZ_01", beyond->at(0).id, 10);
  ASSERT_TRUE(later.ok());
  ASSERT_EQ(later->size(), 1u);
  EXPECT_EQ(later->at(0).id, beyond->at(1).id);
  // Only rows beyond the range from 7 on: nothing to resynchronise to.
  auto none = service::HasAlarmFrom("SMF", "SZ_01", 7);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none);
}

TEST_F(RealTimeQueryTest, ExistenceFromASequence) {
  for (std::int64_t s : {2, 5, 9}) Add("SMF", "SZ_01", s);
  Add("SMF", "SZ_02", 20);
  struct Case {
    std::int32_t seq;
    bool exists;
  } cases[] = {{1, true}, {6, true}, {9, true}, {10, false}};  // 6: a gap below a stored 9
  for (const auto& c : cases) {
    auto got = service::HasAlarmFrom("SMF", "SZ_01", c.seq);
    ASSERT_TRUE(got.ok()) << got.error().Text();
    EXPECT_EQ(*got, c.exists) << c.seq;
  }
  ASSERT_TRUE(tdb_.db().Exec("DROP TABLE alarm").ok());
  EXPECT_FALSE(service::HasAlarmFrom("SMF", "SZ_01", 1).ok());
}

TEST_F(RealTimeQueryTest, ReadsAfterACursorInSeqThenIdOrder) {
  Add("SMF", "SZ_01", 4);
  // 300 rows share sequence 5 for SZ_01, making a long run of equal sequences. The 50 rows for
  // SZ_02 sit in the same table but must never be returned.
  ASSERT_TRUE(
      tdb_.db().Exec("INSERT INTO alarm (alarm_seq, ne_type, ne_id) SELECT 5, 'SMF', 'SZ_01' FROM seq_1_to_300").ok());
  ASSERT_TRUE(
      tdb_.db().Exec("INSERT INTO alarm (alarm_seq, ne_type, ne_id) SELECT 5, 'SMF', 'SZ_02' FROM seq_1_to_50").ok());
  Add("SMF", "SZ_01", 6);
  Add("SMF", "SZ_01", 6);
  auto Ids = [&](std::int64_t seq) {
    std::vector<std::int64_t> out;
    auto rs = tdb_.db().Raw("SELECT id FROM alarm WHERE ne_id = 'SZ_01' AND alarm_seq = ? ORDER BY id", {seq});
    EXPECT_TRUE(rs.ok());
    for (const auto& r : rs->rows) out.push_back(Int(r.at(0), rs->loc));
    return out;
  };
  const auto four = Ids(4), five = Ids(5), six = Ids(6);
  ASSERT_EQ(five.size(), 300u);
  struct Case {
    const char* what;
    service::AlarmCursor from;
    std::int64_t limit;
    std::vector<std::int64_t> ids;
    service::AlarmCursor next;
    bool more;
  };
  // The returned cursor moves to (seq + 1, 0) when the last row returned ends its run. That
  // happens either because the row after it has a later sequence, with more still true, or because
  // no row follows, with more false. It stays at (seq, last id) when the limit cuts a run, and it
  // is unchanged when nothing is new. A limit of 0 means no limit.
  const Case cases[] = {
      {"ends inside the run", {5, 0}, 4, {five[0], five[1], five[2], five[3]}, {5, five[3]}, true},
      {"resumes inside the run", {5, five[199]}, 4, {five[200], five[201], five[202], five[203]}, {5, five[203]}, true},
      {"ends where the run ends", {5, five[295]}, 4, {five[296], five[297], five[298], five[299]}, {6, 0}, true},
      {"the rest", {5, five[297]}, 4, {five[298], five[299], six[0], six[1]}, {7, 0}, false},
      {"no limit", {5, five[298]}, 0, {five[299], six[0], six[1]}, {7, 0}, false},
      {"before the run", {4, 0}, 1, {four[0]}, {5, 0}, true},
      {"nothing new", {6, six[1]}, 4, {}, {6, six[1]}, false},
  };
  for (const auto& c : cases) {
    auto got = service::ReadAlarmsAfter("SMF", "SZ_01", c.from, c.limit);
    ASSERT_TRUE(got.ok()) << got.error().Text();
    std::vector<std::int64_t> ids;
    for (const auto& a : got->alarms) ids.push_back(a.AId);
    EXPECT_EQ(ids, c.ids) << c.what;
    EXPECT_EQ(got->next.seq, c.next.seq) << c.what;
    EXPECT_EQ(got->next.afterId, c.next.afterId) << c.what;
    EXPECT_EQ(got->more, c.more) << c.what;
  }

  // The index is read from the cursor on: a few entries, not the 200 of
  // the run before it nor the NE's entries before that. Counted on the one
  // connection of a client of its own; entries that the index condition
  // filtered out count too.
  auto one = tdb_.Open("parseTime=true");
  // One pooled connection, so FLUSH STATUS and the session counters read afterwards belong to the
  // same session as the query.
  one->SetMaxOpenConns(1);
  one->SetMaxIdleConns(1);
  db::SetClient(one);
  struct Read {
    service::AlarmCursor from;
    std::int64_t limit;
  };
  for (const Read& r : {Read{{5, five[199]}, 4}, Read{{5, 0}, 4}, Read{{4, 0}, 100}, Read{{6, 0}, 1}}) {
    ASSERT_TRUE(one->Exec("FLUSH STATUS").ok());
    auto got = service::ReadAlarmsAfter("SMF", "SZ_01", r.from, r.limit);
    ASSERT_TRUE(got.ok());
    auto rs = one->Raw(
        "SHOW SESSION STATUS WHERE Variable_name IN "
        "('Handler_read_key', 'Handler_read_next', 'Handler_icp_attempts', 'Handler_icp_match')");
    ASSERT_TRUE(rs.ok());
    std::int64_t entries = 0;
    for (const auto& row : rs->rows) {
      const std::int64_t n = Int(row.at(1), rs->loc);
      // Counted entries are key reads plus next reads plus index-condition attempts, minus
      // index-condition matches.
      entries += std::get<std::string>(row.at(0)) == "Handler_icp_match" ? -n : n;
    }
    // The rows returned plus the one extra row that shows more exist. Reading 4 rows from (5,
    // five[199]) gives 5, so 5 to 7 entries are accepted.
    const auto wanted = static_cast<std::int64_t>(got->alarms.size()) + (got->more ? 1 : 0);
    EXPECT_GE(entries, wanted) << r.from.seq << "/" << r.from.afterId;
    EXPECT_LE(entries, wanted + 2) << r.from.seq << "/" << r.from.afterId;
  }
}

TEST_F(RealTimeQueryTest, QueryFailureIsReturned) {
  ASSERT_TRUE(tdb_.db().Exec("DROP TABLE alarm").ok());
  testsupport::LogCapture log;
  auto got = service::GetRealTimeAlarm("SMF", "SZ_01", 1);
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().Text().find("alarm"), std::string::npos) << got.error().Text();
  EXPECT_FALSE(log.Contains("db error"));  // the caller logs
}

TEST_F(RealTimeQueryTest, LastAlarmSeq) {
  {
    testsupport::LogCapture log;
    // With no rows, 0 is returned and a not-found error is logged.
    EXPECT_EQ(service::GetLastAlarmSeq("SMF", "SZ_01"), 0);
    EXPECT_TRUE(log.Contains("[ERROR]")) << log.Text();
    EXPECT_TRUE(log.Contains("db error record not found")) << log.Text();
  }
  for (std::int64_t s : {3, 100, 7}) Add("SMF", "SZ_01", s);
  Add("SMF", "SZ_02", 500);
  // The highest stored sequence, 100, plus one; SZ_02's 500 does not count.
  EXPECT_EQ(service::GetLastAlarmSeq("SMF", "SZ_01"), 101);
  Add("SMF", "SZ_01", kTop - 1);
  EXPECT_EQ(service::GetLastAlarmSeq("SMF", "SZ_01"), kTop);
  // No 32-bit successor: the past-the-end marker, never a negative wrap.
  Add("SMF", "SZ_01", kTop);
  // Once kTop is stored, the marker is returned, and a later row beyond 32 bits keeps it.
  EXPECT_EQ(service::GetLastAlarmSeq("SMF", "SZ_01"), service::kSeqPastEnd);
  Add("SMF", "SZ_01", 4294967296LL + 3);
  EXPECT_EQ(service::GetLastAlarmSeq("SMF", "SZ_01"), service::kSeqPastEnd);
  // A row beyond the 32-bit range does not set the start: it is never pushed.
  Add("SMF", "SZ_03", 12);
  Add("SMF", "SZ_03", 4294967296LL + 3);
  // 12 + 1: the row beyond the 32-bit range is ignored.
  EXPECT_EQ(service::GetLastAlarmSeq("SMF", "SZ_03"), 13);

  ASSERT_TRUE(tdb_.db().Exec("DROP TABLE alarm").ok());
  testsupport::LogCapture log;
  EXPECT_EQ(service::GetLastAlarmSeq("SMF", "SZ_01"), 0);
  EXPECT_TRUE(log.Contains("db error ")) << log.Text();
  // After the table is dropped, a real database error is logged, not the not-found case.
  EXPECT_FALSE(log.Contains("db error record not found"));
}

service::OmcAlarm WithSeq(std::int32_t s) {
  service::OmcAlarm a;
  a.AlarmSeq = s;
  return a;
}

TEST(AlarmSeqArithmetic, MaxAndNext) {
  struct Case {
    std::int32_t seq;
    std::vector<std::int32_t> batch;
    std::int32_t max;
    std::int32_t next;
  };
  // MaxAlarm is the largest of seq and the batch. NextAlarmSeq keeps seq for an empty batch and
  // otherwise gives max + 1. It gives kSeqPastEnd when the max is kTop or a batch value lies below
  // seq, as with 3 against 10. Negative values follow the same rule: -2 gives -1.
  const Case cases[] = {
      {5, {}, 5, 5},                      // nothing found: the sequence stays
      {5, {5, 6, 9}, 9, 10},              // a gap: past the highest
      {5, {7}, 7, 8},
      {10, {3}, 10, service::kSeqPastEnd},  // below the bound: a stored number beyond 32 bits
      {1, {kTop - 1}, kTop - 1, kTop},
      {1, {4, kTop}, kTop, service::kSeqPastEnd},
      {kTop, {kTop}, kTop, service::kSeqPastEnd},
      {kTop, {kTop, std::numeric_limits<std::int32_t>::min()}, kTop, service::kSeqPastEnd},
      {-5, {-5, -2}, -2, -1},
  };
  for (const auto& c : cases) {
    std::vector<service::OmcAlarm> batch;
    for (auto s : c.batch) batch.push_back(WithSeq(s));
    EXPECT_EQ(service::MaxAlarm(c.seq, batch), c.max) << c.seq;
    EXPECT_EQ(service::NextAlarmSeq(c.seq, batch), c.next) << c.seq;
  }
}

}  // namespace
