// Multi-row inserts and MAX lookups against the real server of scripts/db.sh.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "model/alarm.h"
#include "model/nbi_alarm_log.h"
#include "orm/db.h"
#include "support/db_env.h"

namespace {

using qvtest::ReportLog;
using qvtest::TestDatabase;

// Builds a complete log record whose ids follow seq: seq 2 gives AId 1002 and AlarmId "A-2". The
// times are fixed literals that parse, so dereferencing the results holds.
model::NbiAlarmLog Rec(int64_t seq, std::string user = "alice") {
  model::NbiAlarmLog r;
  r.AId = 1000 + seq;
  r.OpUser = std::move(user);
  r.SrcIp = "10.0.0.1:6001";
  r.NeType = "SMF";
  r.NeId = "SZ_01";
  r.AlarmSeq = seq;
  r.AlarmId = "A-" + std::to_string(seq);
  r.EventTime = *orm::Time::ParseUTC("2026-12-17 11:00:05");
  r.LogTime = *orm::Time::ParseUTC("2026-12-17 11:00:06");
  return r;
}

class CreateManyTest : public ::testing::Test {
 protected:
  // Each test gets the database omc_db_test_orm_many with parseTime=true, so time columns scan
  // into orm::Time; reports go to log_.
  void SetUp() override { tdb_ = std::make_unique<TestDatabase>("omc_db_test_orm_many", "parseTime=true", log_.Options()); }
  orm::DB& db() { return tdb_->db(); }
  // Ordering by id lines up row i of one insert path with row i of the other.
  std::vector<model::NbiAlarmLog> All() {
    std::vector<model::NbiAlarmLog> out;
    EXPECT_TRUE(db().Model<model::NbiAlarmLog>().Order("id asc").Find(out).ok());
    return out;
  }
  // Declared before tdb_, so log_ is built before SetUp hands out its options and is destroyed
  // after tdb_.
  ReportLog log_;
  std::unique_ptr<TestDatabase> tdb_;
};

// Inserting a group in one statement must store exactly what one Create per record stores.
TEST_F(CreateManyTest, RowsAndFieldsEqualThoseOfOneCreatePerRecord) {
  std::vector<model::NbiAlarmLog> recs{Rec(1), Rec(2, "bob"), Rec(3)};
  recs[1].EventTime = orm::Time();  // the zero time goes as the zero date here too
  for (const auto& r : recs) ASSERT_TRUE(db().Create(r).ok());
  const auto one = All();
  // Empties the table between the two paths so All() returns only the rows of CreateMany.
  ASSERT_TRUE(db().Exec("DELETE FROM nbi_alarm_log").ok());
  const auto out = db().CreateMany(std::span<const model::NbiAlarmLog>(recs));
  EXPECT_EQ(out.fate, orm::WriteFate::kApplied);
  EXPECT_TRUE(out.err.ok());
  const auto many = All();
  ASSERT_EQ(many.size(), one.size());
  for (size_t i = 0; i < many.size(); ++i) {
    auto a = one[i], b = many[i];
    EXPECT_GT(b.ID, 0);
    // Auto-increment ids differ between the two runs, so they are only checked to be set and are
    // then cleared.
    a.ID = b.ID = 0;
    EXPECT_EQ(a.AId, b.AId);
    EXPECT_EQ(a.OpUser, b.OpUser);
    EXPECT_EQ(a.AlarmSeq, b.AlarmSeq);
    EXPECT_EQ(a.AlarmId, b.AlarmId);
    EXPECT_EQ(a.EventTime.UnixMicros(), b.EventTime.UnixMicros());
    EXPECT_EQ(a.LogTime.UnixMicros(), b.LogTime.UnixMicros());
    EXPECT_EQ(a.SrcIp, b.SrcIp);
    EXPECT_EQ(a.NeType + a.NeId, b.NeType + b.NeId);
  }
  // One statement, its values bound: the text holds placeholders only.
  auto st = orm::detail::InsertManyStatement(std::span<const model::NbiAlarmLog>(recs));
  // Three records times ten bound columns gives 30. The VALUES pattern shows ten placeholders per
  // row, so the id column is not among them.
  EXPECT_EQ(st.args.size(), 30u);
  // A user name appearing in the text would mean values were spliced in rather than bound.
  EXPECT_EQ(st.sql.find("alice"), std::string::npos);
  EXPECT_NE(st.sql.find("VALUES (?,?,?,?,?,?,?,?,?,?),(?,"), std::string::npos) << st.sql;
}

// A CHECK constraint rejects the middle record, and the whole group is then absent: fate kRefused,
// an error, no rows, and one report that names the constraint.
TEST_F(CreateManyTest, ARefusedGroupLandsNotAtAllAndSaysSo) {
  ASSERT_TRUE(db().Exec("ALTER TABLE nbi_alarm_log ADD CONSTRAINT no_mallory CHECK (op_user <> 'mallory')").ok());
  std::vector<model::NbiAlarmLog> recs{Rec(1), Rec(2, "mallory"), Rec(3)};
  // Drains earlier reports so that the count taken afterwards covers this call only.
  log_.Take();
  const auto out = db().CreateMany(std::span<const model::NbiAlarmLog>(recs));
  EXPECT_EQ(out.fate, orm::WriteFate::kRefused);
  ASSERT_FALSE(out.err.ok());
  EXPECT_TRUE(All().empty());
  const auto reports = log_.Take();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("no_mallory"), std::string::npos) << reports[0];
}

// A refusal of the server as a whole (read-only mode, a missing grant, a
// lock wait time-out, a deadlock) says "not now", a refused value "never";
// a trigger answers each insert with the server's error code.
TEST_F(CreateManyTest, TheServerDecliningAsAWholeIsToldFromARefusedValue) {
  struct Case {
    int code;
    orm::WriteFate fate;
  };
  // Conditions of the server as a whole map to kDeclined and faults in a value map to kRefused;
  // each row is exercised through a trigger that raises the code.
  const Case cases[] = {
      {1290, orm::WriteFate::kDeclined},  // read-only mode
      {1142, orm::WriteFate::kDeclined},  // no INSERT grant
      {1205, orm::WriteFate::kDeclined},  // lock wait time-out
      {1213, orm::WriteFate::kDeclined},  // deadlock
      {1406, orm::WriteFate::kRefused},   // a value too long
      {4025, orm::WriteFate::kRefused},   // a CHECK constraint
  };
  std::vector<model::NbiAlarmLog> recs{Rec(1), Rec(2)};
  for (const auto& c : cases) {
    ASSERT_TRUE(db().Exec("DROP TRIGGER IF EXISTS refuse").ok());
    // The trigger signals the case's error number for every inserted row, so CreateMany fails with
    // exactly that code.
    ASSERT_TRUE(db().Exec("CREATE TRIGGER refuse BEFORE INSERT ON nbi_alarm_log FOR EACH ROW SIGNAL SQLSTATE 'HY000' "
                          "SET MYSQL_ERRNO = " + std::to_string(c.code) + ", MESSAGE_TEXT = 'refused'")
                    .ok());
    (void)log_.Take();
    const auto out = db().CreateMany(std::span<const model::NbiAlarmLog>(recs));
    EXPECT_EQ(out.fate, c.fate) << c.code;
    ASSERT_FALSE(out.err.ok());
    EXPECT_NE(out.err.error().Text().find("Error " + std::to_string(c.code)), std::string::npos);
    EXPECT_EQ(log_.Take().size(), 1u) << c.code;
    // Asked to keep declined writes quiet, the layer still reports a refused one.
    const auto quiet = db().CreateMany(std::span<const model::NbiAlarmLog>(recs), orm::DeclinedReport::kQuiet);
    EXPECT_EQ(quiet.fate, c.fate) << c.code;
    // With kQuiet a declined write gives 0 reports and a refused one still gives 1.
    EXPECT_EQ(log_.Take().size(), c.fate == orm::WriteFate::kDeclined ? 0u : 1u) << c.code;
  }
  // With the trigger gone the next group applies, which lets conn_id be checked on a successful
  // write.
  ASSERT_TRUE(db().Exec("DROP TRIGGER refuse").ok());
  // The outcome names the server's id of the connection that sent it.
  const auto out = db().CreateMany(std::span<const model::NbiAlarmLog>(recs));
  EXPECT_EQ(out.fate, orm::WriteFate::kApplied);
  // Lists the server ids of the connections using this test database; the outcome's conn_id must
  // be one of them.
  auto ids = db().Raw("SELECT ID FROM information_schema.PROCESSLIST WHERE DB = DATABASE()");
  ASSERT_TRUE(ids.ok());
  bool found = false;
  for (const auto& row : ids->rows) {
    int64_t id = 0;
    ASSERT_TRUE(orm::ConvertCell(row.at(0), ids->loc, id).ok());
    // conn_id is compared as unsigned long, so the signed id read from the row is cast first.
    found = found || static_cast<unsigned long>(id) == out.conn_id;
  }
  EXPECT_TRUE(found) << out.conn_id;
}

// A pooled connection killed while idle must be dialled again and the group applied, not reported
// as refused; both rows must then be counted.
TEST(CreateManyKilled, AConnectionKilledWhileIdleIsRedialledNotRefused) {
  TestDatabase tdb("omc_db_test_orm_many", "parseTime=true", TestDatabase::Quiet());
  auto db = tdb.Open("parseTime=true");
  // The second handle from Open has a single pooled connection here, which is the one that gets
  // killed.
  auto id = db->Raw("SELECT CONNECTION_ID()");  // the one pooled connection
  ASSERT_TRUE(id.ok());
  int64_t conn = 0;
  ASSERT_TRUE(orm::ConvertCell(id->rows.at(0).at(0), id->loc, conn).ok());
  // The kill goes through the fixture's own handle, with the id bound as an argument.
  ASSERT_TRUE(tdb.db().Exec("KILL ?", {conn}).ok());
  std::vector<model::NbiAlarmLog> recs{Rec(1), Rec(2)};
  const auto out = db->CreateMany(std::span<const model::NbiAlarmLog>(recs));
  EXPECT_EQ(out.fate, orm::WriteFate::kApplied) << (!out.err.ok() ? out.err.error().Text() : "");
  auto n = tdb.db().Raw("SELECT COUNT(*) FROM nbi_alarm_log");
  ASSERT_TRUE(n.ok());
  int64_t rows = 0;
  ASSERT_TRUE(orm::ConvertCell(n->rows.at(0).at(0), n->loc, rows).ok());
  EXPECT_EQ(rows, 2);
}

// Max with no matching rows fails with "record not found" and makes one report, like First.
TEST_F(CreateManyTest, MaxOfAColumnAndRecordNotFound) {
  int64_t max = -1;
  log_.Take();
  auto none = db().Model<model::Alarm>().Where("ne_type = ? and ne_id = ?", "SMF", "SZ_01").Max("alarm_seq", max);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Text(), "record not found");
  EXPECT_EQ(log_.Take().size(), 1u);  // reported like First
  // 4294967296 is 2^32, so the maximum must be read as a full int64; the row with 99 under SZ_02
  // must be excluded by the filter.
  for (int64_t s : {int64_t{7}, int64_t{4294967296LL}, int64_t{3}}) {
    ASSERT_TRUE(db().Exec("INSERT INTO alarm (alarm_seq, ne_type, ne_id) VALUES (?, 'SMF', 'SZ_01')", {s}).ok());
  }
  ASSERT_TRUE(db().Exec("INSERT INTO alarm (alarm_seq, ne_type, ne_id) VALUES (99, 'SMF', 'SZ_02')").ok());
  EXPECT_TRUE(db().Model<model::Alarm>().Where("ne_type = ? and ne_id = ?", "SMF", "SZ_01").Max("alarm_seq", max).ok());
  EXPECT_EQ(max, 4294967296LL);
  EXPECT_TRUE(db().Model<model::Alarm>()
                  .Where("ne_type = ? and ne_id = ? and alarm_seq <= ?", "SMF", "SZ_01", 2147483647)
                  .Max("alarm_seq", max)
                  .ok());
  // Capping alarm_seq at 2147483647 leaves 7 and 3, so the maximum is 7.
  EXPECT_EQ(max, 7);
  // The index on (ne_type, ne_id, alarm_seq) answers it without reading rows.
  auto plan = db().Raw("EXPLAIN SELECT MAX(alarm_seq) FROM alarm WHERE ne_type = 'SMF' AND ne_id = 'SZ_01'");
  ASSERT_TRUE(plan.ok());
  // Every cell of every EXPLAIN row is scanned, since the column that carries the note is not
  // fixed here.
  bool optimizedAway = false;
  for (const auto& row : plan->rows) {
    for (const auto& c : row) {
      if (const auto* t = std::get_if<std::string>(&c); t && t->find("Select tables optimized away") != std::string::npos) {
        optimizedAway = true;
      }
    }
  }
  EXPECT_TRUE(optimizedAway);
}

}  // namespace
