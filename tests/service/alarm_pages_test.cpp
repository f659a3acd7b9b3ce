// The paged selection of alarm files against the real database: every page
// size yields the rows and the order of one unpaged statement.
#include "service/alarm_pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "db/mysql.h"
#include "service/sysn_alarm_file.h"
#include "support/db_env.h"

namespace {

using service::AlarmPages;
using service::Selection;
using service::SelectionArgs;

// Every id of the selection; no page longer than maxPage.
std::vector<std::int64_t> Read(AlarmPages pages, std::size_t maxPage = SIZE_MAX) {
  std::vector<std::int64_t> ids;
  for (;;) {
    auto page = pages.Next();
    EXPECT_TRUE(page.ok()) << page.error().Text();
    if (!page.ok() || page->empty()) break;
    EXPECT_LE(page->size(), maxPage);
    for (const auto& a : *page) ids.push_back(a.AId);
  }
  return ids;
}

class AlarmPagesTest : public ::testing::Test {
 protected:
  void SetUp() override { db::SetClient(tdb_.shared()); }
  void TearDown() override { db::SetClient(nullptr); }

  void Exec(const std::string& sql, std::vector<orm::Value> args = {}) {
    auto r = tdb_.db().Exec(sql, std::move(args));
    ASSERT_TRUE(r.ok()) << r.error().Text();
  }
  // Ids of one unpaged statement, the reference for every page size.
  std::vector<std::int64_t> Ids(const std::string& sql, std::vector<orm::Value> args) {
    std::vector<std::int64_t> out;
    auto rs = tdb_.db().Raw(sql, std::move(args));
    EXPECT_TRUE(rs.ok()) << rs.error().Text();
    if (!rs.ok()) return out;
    for (const auto& row : rs->rows) {
      std::int64_t id = 0;
      EXPECT_TRUE(orm::ConvertCell(row[0], rs->loc, id).ok());
      out.push_back(id);
    }
    return out;
  }

  qvtest::TestDatabase tdb_{"omc_db_test_pages", "parseTime=true", qvtest::TestDatabase::Quiet()};
};

// Ties of alarm_seq, rows without a sequence number, other NEs and rows out
// of range, inserted out of order: the pages of every size give the rows of
// the one statement, in its order (ties by id).
TEST_F(AlarmPagesTest, EveryPageSizeGivesTheRowsAndOrderOfOneStatement) {
  const std::vector<std::pair<int, const char*>> rows = {
      {5, "SZ_01"}, {3, "SZ_01"}, {-1, "SZ_01"}, {5, "SZ_01"}, {0, "SZ_02"}, {9, "SZ_01"},
      {3, "SZ_01"}, {7, "SZ_01"}, {1, "SZ_01"}, {5, "SZ_01"}, {2, "SZ_01"}, {8, "SZ_01"}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    Exec("INSERT INTO alarm (alarm_seq, ne_type, ne_id, event_time) VALUES (?, 'SMF', ?, ?)",
         {rows[i].first < 0 ? orm::Value(orm::Null{}) : orm::Value(std::int64_t{rows[i].first}),
          std::string(rows[i].second), std::string(i % 2 ? "2024-01-01 10:00:00" : "2024-01-02 10:00:00")});
  }
  // Deliveries of the first NE, some twice.
  Exec("INSERT INTO nbi_alarm_log (a_id, ne_type, ne_id, log_time) "
       "SELECT id, ne_type, ne_id, '2024-02-01 00:00:00' FROM alarm WHERE ne_id = 'SZ_01'");
  Exec("INSERT INTO nbi_alarm_log (a_id, ne_type, ne_id, log_time) "
       "SELECT id, ne_type, ne_id, '2024-02-01 00:00:00' FROM alarm WHERE alarm_seq = 5");

  struct Case {
    Selection kind;
    SelectionArgs args;
    std::string sql;  // the unpaged statement
    std::vector<orm::Value> sqlArgs;
  };
  const Case cases[] = {
      {Selection::Sequence, {"SMF", "SZ_01", "", "", "1", 2},
       "SELECT id FROM alarm WHERE ne_type = ? AND ne_id = ? AND alarm_seq > ? ORDER BY alarm_seq, id",
       {std::string("SMF"), std::string("SZ_01"), std::int64_t{2}}},
      {Selection::EventTime, {"SMF", "SZ_01", "2023-12-31 00:00:00", "", "0", 0},
       "SELECT id FROM alarm WHERE ne_type = ? AND ne_id = ? AND event_time > ? ORDER BY alarm_seq, id",
       {std::string("SMF"), std::string("SZ_01"), std::string("2023-12-31 00:00:00")}},
      {Selection::EventTime, {"SMF", "SZ_01", "", "2024-01-01 12:00:00", "0", 0},
       "SELECT id FROM alarm WHERE ne_type = ? AND ne_id = ? AND event_time < ? ORDER BY alarm_seq, id",
       {std::string("SMF"), std::string("SZ_01"), std::string("2024-01-01 12:00:00")}},
      {Selection::DeliveryLog, {"SMF", "SZ_01", "2024-02-01 00:00:00", "2024-02-01 00:00:00", "1", 0},
       "SELECT id FROM alarm WHERE id IN (SELECT a_id FROM nbi_alarm_log WHERE ne_id = ?) ORDER BY id",
       {std::string("SZ_01")}},
  };
  for (const auto& c : cases) {
    const auto want = Ids(c.sql, c.sqlArgs);
    ASSERT_FALSE(want.empty()) << c.sql;
    for (std::size_t size : {1u, 2u, 3u, 4u, 100u}) {
      auto pages = AlarmPages::Open(c.kind, c.args, size);
      ASSERT_TRUE(pages.ok()) << pages.error().Text();
      auto any = pages->Any();
      ASSERT_TRUE(any.ok());
      EXPECT_TRUE(*any);
      EXPECT_EQ(Read(std::move(*pages), size), want) << c.sql << " pages of " << size;
    }
  }
}

// Rows stored after the selection opened are not read: a selection that
// keeps finding new alarms (a running simulator) would never end.
TEST_F(AlarmPagesTest, RowsStoredAfterOpeningAreNotRead) {
  for (int s = 1; s <= 3; ++s) {
    Exec("INSERT INTO alarm (alarm_seq, ne_type, ne_id) VALUES (?, 'SMF', 'SZ_01')", {std::int64_t{s}});
  }
  auto pages = AlarmPages::Open(Selection::Sequence, {"SMF", "SZ_01", "", "", "1", 1}, 1);
  ASSERT_TRUE(pages.ok());
  auto first = pages->Next();
  ASSERT_TRUE(first.ok());
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ(first->front().AlarmSeq, 2);
  for (int s = 4; s <= 6; ++s) {
    Exec("INSERT INTO alarm (alarm_seq, ne_type, ne_id) VALUES (?, 'SMF', 'SZ_01')", {std::int64_t{s}});
  }
  std::vector<std::int32_t> rest;
  for (;;) {
    auto page = pages->Next();
    ASSERT_TRUE(page.ok());
    if (page->empty()) break;
    for (const auto& a : *page) rest.push_back(a.AlarmSeq);
  }
  EXPECT_EQ(rest, std::vector<std::int32_t>{3});
}

// More delivered alarms than a statement may carry placeholders (65,535):
// the delivery-log selection still finds every one, each once.
TEST_F(AlarmPagesTest, DeliveryLogOfMoreThan65535Alarms) {
  constexpr int kRows = 70000;
  Exec("INSERT INTO alarm (alarm_seq, ne_type, ne_id) SELECT seq, 'SMF', 'SZ_01' FROM seq_1_to_" +
       std::to_string(kRows));
  Exec("INSERT INTO nbi_alarm_log (a_id, ne_type, ne_id, log_time) "
       "SELECT id, ne_type, ne_id, '2024-03-01 00:00:00' FROM alarm");
  // A second delivery of some: still once each.
  Exec("INSERT INTO nbi_alarm_log (a_id, ne_type, ne_id, log_time) "
       "SELECT id, ne_type, ne_id, '2024-03-01 00:00:00' FROM alarm WHERE id % 7 = 0");
  auto got = service::GetAlarmOfLog("SMF", "SZ_01", "2024-03-01 00:00:00", "");
  ASSERT_TRUE(got.ok()) << got.error().Text();
  ASSERT_EQ(got->size(), static_cast<std::size_t>(kRows));
  for (std::size_t i = 1; i < got->size(); ++i) {
    ASSERT_LT((*got)[i - 1].AId, (*got)[i].AId) << i;
  }
}

TEST_F(AlarmPagesTest, BoundErrorsAndEmptySelections) {
  auto bad = AlarmPages::Open(Selection::DeliveryLog, {"SMF", "SZ_01", "x", "", "1", 0});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), "startTime invalid");
  auto none = AlarmPages::Open(Selection::EventTime, {"SMF", "SZ_01", "", "", "0", 0});
  ASSERT_TRUE(none.ok());
  auto any = none->Any();
  ASSERT_TRUE(any.ok());
  EXPECT_FALSE(*any);
  EXPECT_TRUE(Read(std::move(*none)).empty());
}

// Each page is a bounded range read of an index, wherever it lies: a page
// near the end of the NE does not walk its entries from the first one (as
// a lookup by the NE alone does), and no page sorts. Checked on the plan
// of the statement that the next page sends.
TEST_F(AlarmPagesTest, EachPageIsABoundedIndexRangeRead) {
  constexpr int kRows = 3000;
  Exec("INSERT INTO alarm (alarm_seq, ne_type, ne_id, event_time) SELECT seq, 'SMF', IF(seq % 4 = 0, 'SZ_02', "
       "'SZ_01'), '2024-01-01 10:00:00' FROM seq_1_to_" + std::to_string(kRows));
  Exec("INSERT INTO nbi_alarm_log (a_id, ne_type, ne_id, log_time) SELECT id, ne_type, ne_id, "
       "'2024-02-01 00:00:00' + INTERVAL id SECOND FROM alarm");
  Exec("ANALYZE TABLE alarm, nbi_alarm_log");
  const std::int64_t neRows = kRows - kRows / 4;

  // The plan's one row: its access type, index, estimated rows and extra.
  struct Plan {
    std::string type, key, extra;
    std::int64_t rows = 0;
  };
  auto explain = [&](const AlarmPages& pages) {
    Plan plan;
    auto st = pages.PageStatement();
    EXPECT_TRUE(st.ok());
    if (!st.ok()) return plan;
    auto rs = tdb_.db().Raw("EXPLAIN " + st->sql, st->args);
    EXPECT_TRUE(rs.ok()) << rs.error().Text();
    if (!rs.ok() || rs->rows.size() != 1) {
      ADD_FAILURE() << st->sql;
      return plan;
    }
    for (std::size_t i = 0; i < rs->columns.size(); ++i) {
      const auto& cell = rs->rows[0][i];
      const auto& col = rs->columns[i];
      if (col == "rows") {
        EXPECT_TRUE(orm::ConvertCell(cell, rs->loc, plan.rows).ok());
      } else if (col == "type" || col == "key" || col == "Extra") {
        std::string v;
        EXPECT_TRUE(orm::ConvertCell(cell, rs->loc, v).ok());
        (col == "type" ? plan.type : col == "key" ? plan.key : plan.extra) = v;
      }
    }
    return plan;
  };

  const SelectionArgs bySeq{"SMF", "SZ_01", "", "", "1", 5};
  const SelectionArgs byTime{"SMF", "SZ_01", "2023-01-01 00:00:00", "2025-01-01 00:00:00", "0", 0};
  for (const auto& args : {bySeq, byTime}) {
    auto pages = AlarmPages::Open(args.syncSource == "0" ? Selection::EventTime : Selection::Sequence, args, 100);
    ASSERT_TRUE(pages.ok());
    // Well into the NE: most of its rows lie before the next page.
    for (std::int64_t read = 0; read < neRows * 9 / 10;) {
      auto page = pages->Next();
      ASSERT_TRUE(page.ok());
      ASSERT_FALSE(page->empty());
      read += static_cast<std::int64_t>(page->size());
    }
    const Plan plan = explain(*pages);
    EXPECT_EQ(plan.type, "range") << args.syncSource;
    EXPECT_EQ(plan.key, "idx_alarm_ne_seq");
    EXPECT_LT(plan.rows, neRows / 2);
    EXPECT_EQ(plan.extra.find("filesort"), std::string::npos) << plan.extra;
  }

  // The delivery log: its deliveries are read along their index, and its
  // alarms by primary key, a page of ids at a time.
  auto pages = AlarmPages::Open(Selection::DeliveryLog, {"SMF", "SZ_01", "2024-02-01 00:00:00", "", "1", 0}, 100);
  ASSERT_TRUE(pages.ok());
  Plan plan = explain(*pages);
  EXPECT_EQ(plan.type, "range");
  EXPECT_EQ(plan.key, "idx_nbi_log_ne_time");
  EXPECT_EQ(plan.extra.find("filesort"), std::string::npos) << plan.extra;
  auto first = pages->Next();
  ASSERT_TRUE(first.ok());
  ASSERT_EQ(first->size(), 100u);
  plan = explain(*pages);
  EXPECT_EQ(plan.type, "range");
  EXPECT_EQ(plan.key, "PRIMARY");
  EXPECT_LE(plan.rows, 100);
}

}  // namespace
