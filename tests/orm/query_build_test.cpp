// The SQL text and the bound arguments that the builder produces.
#include <gtest/gtest.h>

#include "orm/db.h"

namespace {

// Builds a query with no database handle; the tests only call Build, which produces SQL text and
// bound arguments without running anything.
orm::Query Q(std::string table) { return orm::Query(nullptr, std::move(table)); }

TEST(QueryBuild, StatementsOfTheAgent) {
  // String literals are bound as std::string and integers as int64_t, in placeholder order.
  auto seq = Q("alarm").Where("ne_type = ? and ne_id = ? and alarm_seq >= ?", "SMF", "SZ_01", 7).Order("alarm_seq asc");
  auto st = seq.Build(false);
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->sql, "SELECT * FROM `alarm` WHERE ne_type = ? and ne_id = ? and alarm_seq >= ? ORDER BY alarm_seq asc");
  ASSERT_EQ(st->args.size(), 3u);
  EXPECT_EQ(std::get<std::string>(st->args[0]), "SMF");
  EXPECT_EQ(std::get<int64_t>(st->args[2]), 7);

  // Build(true) appends the table's backquoted id column as a last ordering key and "LIMIT ?"
  // bound to 1, so the first row is fixed even when alarm_seq ties.
  auto last = Q("alarm").Where("ne_type = ? and ne_id = ?", "SMF", "SZ_01").Order("alarm_seq desc").Build(true);
  ASSERT_TRUE(last.ok());
  EXPECT_EQ(last->sql,
            "SELECT * FROM `alarm` WHERE ne_type = ? and ne_id = ? ORDER BY alarm_seq desc,`alarm`.`id` LIMIT ?");
  EXPECT_EQ(std::get<int64_t>(last->args.back()), 1);

  auto user = Q("user").Where("account_id=?", "demo").Build(true);
  ASSERT_TRUE(user.ok());
  EXPECT_EQ(user->sql, "SELECT * FROM `user` WHERE account_id=? ORDER BY `user`.`id` LIMIT ?");

  // Limit(5) adds "LIMIT ?" with 5 as the last argument. Build(false) adds no id tiebreak.
  auto five = Q("alarm").Where("ne_type = ? and ne_id = ? and alarm_seq >= ?", "SMF", "SZ_01", 0)
                  .Order("alarm_seq asc").Limit(5).Build(false);
  ASSERT_TRUE(five.ok());
  EXPECT_EQ(five->sql,
            "SELECT * FROM `alarm` WHERE ne_type = ? and ne_id = ? and alarm_seq >= ? ORDER BY alarm_seq asc LIMIT ?");
  EXPECT_EQ(std::get<int64_t>(five->args.back()), 5);

  // Select replaces "*", and ForceIndex places a backquoted FORCE INDEX clause between the table
  // and WHERE.
  auto hinted =
      Q("alarm").Select("id").ForceIndex("idx_alarm_ne_seq").Where("ne_type = ?", "SMF").Limit(2).Build(false);
  ASSERT_TRUE(hinted.ok());
  EXPECT_EQ(hinted->sql, "SELECT id FROM `alarm` FORCE INDEX (`idx_alarm_ne_seq`) WHERE ne_type = ? LIMIT ?");
}

// Several Where calls are joined with AND. A condition is wrapped in parentheses only when there
// is more than one condition and it holds a space-separated AND or OR in any case. "brand", "and("
// and a tab before "or" do not count.
TEST(QueryBuild, SeveralConditionsAreJoinedAndGrouped) {
  orm::Time start = *orm::Time::ParseUTC("2026-12-01 00:00:00");
  auto st = Q("nbi_alarm_log")
                .Select("distinct a_id")
                .Where("ne_type = ? and ne_id = ?", "SMF", "SZ_01")
                .Where("log_time >= ?", start)
                .Where("log_time <= ?", start)
                .Order("alarm_seq asc")
                .Build(false);
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->sql,
            "SELECT distinct a_id FROM `nbi_alarm_log` WHERE (ne_type = ? and ne_id = ?) AND log_time >= ? AND "
            "log_time <= ? ORDER BY alarm_seq asc");
  EXPECT_EQ(st->args.size(), 4u);

  const struct {
    const char* cond;
    bool grouped;
  } cases[] = {{"a = ? OR b = ?", true}, {"a = ? AnD b = ?", true}, {"brand = ? + ?", false},
               {"a = ? and(b = ?)", false}, {"x = ?\tor y = ?", false}};
  for (const auto& c : cases) {
    auto two = Q("t").Where("k = ?", 1).Where(c.cond, 2, 3).Build(false);
    ASSERT_TRUE(two.ok());
    const std::string want = std::string("SELECT * FROM `t` WHERE k = ? AND ") +
                             (c.grouped ? "(" + std::string(c.cond) + ")" : std::string(c.cond));
    EXPECT_EQ(two->sql, want);
  }
  // A single condition is never grouped.
  EXPECT_EQ(Q("t").Where("a = ? or b = ?", 1, 2).Build(false)->sql, "SELECT * FROM `t` WHERE a = ? or b = ?");
}

// A vector argument spreads its "?" into one placeholder per element, in the vector's order.
TEST(QueryBuild, ListsSpreadIntoPlaceholders) {
  auto many = Q("alarm").Where("id in (?)", std::vector<int64_t>{3, 1, 2}).Build(false);
  ASSERT_TRUE(many.ok());
  EXPECT_EQ(many->sql, "SELECT * FROM `alarm` WHERE id in (?,?,?)");
  ASSERT_EQ(many->args.size(), 3u);
  EXPECT_EQ(std::get<int64_t>(many->args[0]), 3);
  EXPECT_EQ(std::get<int64_t>(many->args[2]), 2);

  // An empty list becomes a single placeholder bound to Null, so "id in (NULL)" matches no row
  // instead of being an SQL syntax error.
  auto none = Q("alarm").Where("id in (?)", std::vector<int64_t>{}).Build(false);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->sql, "SELECT * FROM `alarm` WHERE id in (?)");
  ASSERT_EQ(none->args.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<orm::Null>(none->args[0]));

  // A list placeholder written without parentheses gets them added.
  auto bare = Q("alarm").Where("id in ?", std::vector<int64_t>{4, 5}).Build(false);
  EXPECT_EQ(bare->sql, "SELECT * FROM `alarm` WHERE id in (?,?)");
}

// The value is only bound, so its quotes cannot change the statement's text.
TEST(QueryBuild, ValuesNeverEnterTheText) {
  auto st = Q("user").Where("account_id=?", "x' OR '1'='1").Build(true);
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->sql.find("OR '1'"), std::string::npos);
  EXPECT_EQ(std::get<std::string>(st->args[0]), "x' OR '1'='1");
}

// The count of '?' must equal the count of arguments. The error quotes the condition and both
// counts.
TEST(QueryBuild, PlaceholderCountMustMatch) {
  auto st = Q("t").Where("a = ? and b = ?", 1).Build(false);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Text(), "sql: condition \"a = ? and b = ?\" has 2 placeholders but 1 arguments");
}

// ExplainValue renders a value for reading, not for sending. Strings are single-quoted with a
// backslash before inner quotes, Null is NULL, and a Time is quoted in its Format layout. The zero
// Time prints as all zeros, unlike Format's "0001-01-01".
TEST(ExplainValue, QuotesForReading) {
  EXPECT_EQ(orm::ExplainValue(orm::Value(int64_t{5})), "5");
  EXPECT_EQ(orm::ExplainValue(orm::Value(std::string("it's"))), "'it\\'s'");
  EXPECT_EQ(orm::ExplainValue(orm::Value(orm::Null{})), "NULL");
  EXPECT_EQ(orm::ExplainValue(orm::Value(*orm::Time::ParseUTC("2026-12-17 11:00:05"))), "'2026-12-17 11:00:05'");
  EXPECT_EQ(orm::ExplainValue(orm::Value(orm::Time())), "'0000-00-00 00:00:00'");
}

}  // namespace
