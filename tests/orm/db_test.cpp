// The mapper against the real server of scripts/db.sh.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "model/alarm.h"
#include "model/nbi_alarm_log.h"
#include "model/sim_alarm.h"
#include "model/user.h"
#include "orm/db.h"
#include "support/db_env.h"

namespace {

using qvtest::ReportLog;
using qvtest::TestDatabase;

// Dereferences the parse result unchecked; it is only called with well-formed literals.
orm::Time UTC(const char* text) { return *orm::Time::ParseUTC(text); }

class DbTest : public ::testing::Test {
 protected:
  // A fresh database per test with parseTime=true, its reports going to log_.
  void SetUp() override { tdb_ = std::make_unique<TestDatabase>("omc_db_test_orm", "parseTime=true", log_.Options()); }
  orm::DB& db() { return tdb_->db(); }
  // An ASSERT in a void helper returns only from the helper, so a failing statement shows its SQL
  // and the server text while the test itself goes on.
  void Exec(const std::string& sql, std::vector<orm::Value> args = {}) {
    auto r = db().Exec(sql, std::move(args));
    ASSERT_TRUE(r.ok()) << sql << ": " << r.error().Text();
  }
  // seq shows up in AlarmId and in the title, so a row read back can be traced to its call.
  model::Alarm MakeAlarm(int64_t seq, const std::string& ne_id = "SZ_01") {
    model::Alarm a;
    a.AlarmSeq = seq;
    a.AlarmId = "A-" + std::to_string(seq);
    a.NeId = ne_id;
    a.NeType = "SMF";
    a.AlarmTitle = "title " + std::to_string(seq);
    a.EventTime = UTC("2026-12-17 11:00:05");
    a.OrigSeverity = "Major";
    return a;
  }
  ReportLog log_;
  std::unique_ptr<TestDatabase> tdb_;
};

TEST_F(DbTest, CreateAssignsIdsAndRoundTripsEveryField) {
  model::Alarm a = MakeAlarm(41);
  // Multi-byte UTF-8 text must round-trip unchanged.
  a.AlarmTitle = "链路中断";
  a.PVFlag = "P";
  a.ObjectUID = "OBJ-1";
  a.SpecificProblemID = "SP-1";
  a.AlarmStatus = 1;
  a.ClearType = 2;
  a.AlarmCode = -7;
  a.ClearTime = UTC("2026-12-18 00:00:00");
  a.AddInfo = std::string(60000, 'x') + "尾";  // longer than any first guess of the buffer
  auto id1 = db().Create(a);
  ASSERT_TRUE(id1.ok()) << id1.error().Text();
  auto id2 = db().Create(MakeAlarm(42));
  ASSERT_TRUE(id2.ok());
  EXPECT_GT(*id1, 0);
  // The table is fresh, so two consecutive creates get consecutive auto-increment ids.
  EXPECT_EQ(*id2, *id1 + 1);

  model::Alarm got;
  ASSERT_TRUE(db().Model<model::Alarm>().Where("id = ?", *id1).First(got).ok());
  EXPECT_EQ(got.Id, *id1);
  EXPECT_EQ(got.AlarmSeq, 41);
  EXPECT_EQ(got.AlarmTitle, "链路中断");
  EXPECT_EQ(got.PVFlag, "P");
  EXPECT_EQ(got.ObjectUID, "OBJ-1");
  EXPECT_EQ(got.SpecificProblemID, "SP-1");
  EXPECT_EQ(got.AlarmCode, -7);
  EXPECT_EQ(got.ClearType, 2);
  EXPECT_EQ(got.EventTime, a.EventTime);
  // On this connection the stored wall clock is the UTC one.
  EXPECT_EQ(got.EventTime.Format(), "2026-12-17 11:00:05");
  EXPECT_EQ(got.ClearTime, a.ClearTime);
  EXPECT_EQ(got.AddInfo, a.AddInfo);
  // Successful writes and reads produce no reports.
  EXPECT_TRUE(log_.Take().empty());
}

TEST_F(DbTest, CreateKeepsAGivenIdAndReportsAFailedInsert) {
  model::NbiAlarmLog rec;
  // A non-zero ID is inserted as given, and Create returns it: 500.
  rec.ID = 500;
  rec.AId = 9;
  rec.OpUser = "north";
  rec.LogTime = UTC("2026-12-17 11:00:05");
  auto id = db().Create(rec);
  ASSERT_TRUE(id.ok()) << id.error().Text();
  EXPECT_EQ(*id, 500);
  auto dup = db().Create(rec);  // same primary key: the insert fails and is rolled back
  ASSERT_FALSE(dup.ok());
  EXPECT_NE(dup.error().Text().find("Duplicate entry '500'"), std::string::npos) << dup.error().Text();
  auto reports = log_.Take();
  ASSERT_EQ(reports.size(), 1u);
  // The report inlines the bound values as literals. Unset strings appear as '' and the zero
  // EventTime as '0000-00-00 00:00:00'.
  EXPECT_NE(reports[0].find("INSERT INTO `nbi_alarm_log` (`id`,`a_id`,`op_user`,`src_ip`,`ne_type`,`ne_id`,"
                            "`alarm_seq`,`alarm_id`,`alarm_code`,`event_time`,`log_time`) VALUES "
                            "(500,9,'north','','','',0,'',0,'0000-00-00 00:00:00','2026-12-17 11:00:05')"),
            std::string::npos)
      << reports[0];
  std::vector<model::NbiAlarmLog> rows;
  ASSERT_TRUE(db().Model<model::NbiAlarmLog>().Find(rows).ok());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].EventTime.IsZero());  // the zero time went out as the zero date and came back
}

TEST_F(DbTest, NullsAndZeroDatesReadAsZeroValues) {
  // NULLs and the zero date must overwrite what the record held; the "stale" title below becomes
  // "".
  Exec("INSERT INTO alarm (id, alarm_seq, ne_type, ne_id, alarm_title, event_time, clear_time) "
       "VALUES (1, NULL, 'SMF', 'SZ_01', NULL, '0000-00-00 00:00:00', NULL)");
  model::Alarm a;
  a.AlarmTitle = "stale";
  ASSERT_TRUE(db().Model<model::Alarm>().Where("id = ?", 1).First(a).ok());
  EXPECT_EQ(a.AlarmSeq, 0);
  EXPECT_EQ(a.AlarmTitle, "");
  EXPECT_TRUE(a.EventTime.IsZero());
  EXPECT_TRUE(a.ClearTime.IsZero());
  // A zero Time formats as year 1, not as the server's zero date.
  EXPECT_EQ(a.ClearTime.Format(), "0001-01-01 00:00:00");
}

// A table column with no field is ignored. A narrower Select fills only the chosen fields and
// leaves the rest zero.
TEST_F(DbTest, ExtraAndMissingColumns) {
  Exec("ALTER TABLE alarm ADD COLUMN extra_note VARCHAR(20) NULL");
  Exec("INSERT INTO alarm (alarm_seq, ne_type, ne_id, extra_note) VALUES (3, 'SMF', 'SZ_01', 'x')");
  std::vector<model::Alarm> v;
  ASSERT_TRUE(db().Model<model::Alarm>().Where("alarm_seq = ?", 3).Find(v).ok());
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].AlarmSeq, 3);
  // Only some columns selected: the rest keep their zero values.
  std::vector<model::Alarm> part;
  ASSERT_TRUE(db().Model<model::Alarm>().Select("id, ne_id").Find(part).ok());
  ASSERT_EQ(part.size(), 1u);
  EXPECT_EQ(part[0].NeId, "SZ_01");
  EXPECT_EQ(part[0].AlarmSeq, 0);
}

TEST_F(DbTest, ConversionRules) {
  // The columns are retyped so the mapper must convert across types: text to an integer field and
  // a number to a string field.
  Exec("ALTER TABLE alarm MODIFY alarm_status VARCHAR(20) NULL, MODIFY alarm_title INT NULL");
  Exec("INSERT INTO alarm (id, alarm_status, alarm_title) VALUES (1, '17', 5)");
  model::Alarm a;
  ASSERT_TRUE(db().Model<model::Alarm>().Where("id = ?", 1).First(a).ok());
  EXPECT_EQ(a.AlarmStatus, 17);    // integer from numeric text
  EXPECT_EQ(a.AlarmTitle, "5");    // text from a number
  log_.Take();

  Exec("INSERT INTO alarm (id, alarm_status) VALUES (2, 'high')");
  // Preloaded with one record to show that a failed Find leaves the vector empty, not partly
  // filled.
  std::vector<model::Alarm> v{model::Alarm{}};
  auto err = db().Model<model::Alarm>().Order("id").Find(v);
  ASSERT_FALSE(err.ok());
  // Index 17 is the 0-based position of alarm_status in the alarm columns, and the text "high"
  // cannot be read as an int64.
  EXPECT_EQ(err.error().Text(),
            "sql: Scan error on column index 17, name \"alarm_status\": converting text \"high\" to an int64: "
            "invalid syntax");
  EXPECT_TRUE(v.empty());  // the whole read failed
  auto reports = log_.Take();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("Scan error"), std::string::npos);
}

// Without parseTime, a time column that holds a value fails the scan. Index 16 is start_time among
// the user columns, while an all-NULL row still reads.
TEST_F(DbTest, WithoutParseTimeARowWithATimeFails) {
  auto plain = tdb_->Open("");
  Exec("INSERT INTO user (id, account_id, password, start_time) VALUES (1, 'a', 'h', NULL)");
  Exec("INSERT INTO user (id, account_id, password, start_time) VALUES (2, 'b', 'h', '2026-01-02 03:04:05')");
  model::User u;
  auto ok = plain->Model<model::User>().Where("account_id=?", "a").First(u);
  EXPECT_TRUE(ok.ok()) << ok.error().Text();  // every time column NULL: fine
  EXPECT_EQ(u.AccountId, "a");
  auto bad = plain->Model<model::User>().Where("account_id=?", "b").First(u);
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().Text().find("Scan error on column index 16, name \"start_time\""), std::string::npos) << bad.error().Text();
  // With parseTime the same row reads.
  model::User w;
  ASSERT_TRUE(db().Model<model::User>().Where("account_id=?", "b").First(w).ok());
  EXPECT_EQ(w.StartTime.Format(), "2026-01-02 03:04:05");
}

// The loc parameter decides the wall clock stored for one instant. 11:00:05 UTC is kept as
// 11:00:05 by default and with loc=UTC, as 19:00:05 in Shanghai (UTC+8), and as 06:00:05 with
// Local set to New York (UTC-5 in December). Reading back through the same handle restores the
// instant.
TEST_F(DbTest, ZonesOfTheConnection) {
  const orm::Time instant = UTC("2026-12-17 11:00:05");
  struct Case {
    std::string params;
    std::string stored;  // wall clock the server holds
  };
  // TZ is process-wide, so the old value is saved here and put back at the end of the test.
  const char* old_tz = std::getenv("TZ");
  const std::string saved = old_tz ? old_tz : "";
  setenv("TZ", "America/New_York", 1);  // Local for this test
  const Case cases[] = {
      {"parseTime=true", "2026-12-17 11:00:05"},
      {"parseTime=true&loc=UTC", "2026-12-17 11:00:05"},
      {"parseTime=true&loc=Asia%2FShanghai", "2026-12-17 19:00:05"},
      {"parseTime=true&loc=Local", "2026-12-17 06:00:05"},
  };
  // Explicit ids give each case its own row to read back.
  int64_t id = 0;
  for (const auto& c : cases) {
    auto h = tdb_->Open(c.params);
    model::NbiAlarmLog rec;
    rec.ID = ++id;
    rec.LogTime = instant;
    auto created = h->Create(rec);
    ASSERT_TRUE(created.ok()) << created.error().Text();
    // The cast read through a handle without parseTime shows the stored text as it is, with no
    // zone conversion.
    auto raw = tdb_->Open("")->Raw("SELECT CAST(log_time AS CHAR) FROM nbi_alarm_log WHERE id = ?", {rec.ID});
    ASSERT_TRUE(raw.ok());
    EXPECT_EQ(std::get<std::string>(raw->rows.at(0).at(0)), c.stored) << c.params;
    model::NbiAlarmLog back;
    ASSERT_TRUE(h->Model<model::NbiAlarmLog>().Where("id = ?", rec.ID).First(back).ok());
    EXPECT_EQ(back.LogTime, instant) << c.params;
    EXPECT_EQ(back.LogTime.Format(), c.stored) << c.params;  // shown in the connection's zone
    // A time argument compares in the same zone.
    std::vector<model::NbiAlarmLog> hit;
    ASSERT_TRUE(h->Model<model::NbiAlarmLog>().Where("id = ?", rec.ID).Where("log_time = ?", instant).Find(hit).ok());
    EXPECT_EQ(hit.size(), 1u) << c.params;
  }
  if (old_tz) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
}

// The simulator's alarm keeps EventTime as text with the connection's offset: +08:00 on the
// Shanghai handle and Z on the fixture's UTC one; a NULL ClearTime still reads as zero.
TEST_F(DbTest, SimulatorAlarmKeepsEventTimeAsText) {
  Exec("INSERT INTO alarm (id, alarm_seq, event_time, clear_time) VALUES (1, 1, '2026-12-17 11:00:05', NULL)");
  auto sh = tdb_->Open("parseTime=true&loc=Asia%2FShanghai");
  model::sim::Alarm a;
  ASSERT_TRUE(sh->Model<model::sim::Alarm>().Where("id = ?", 1).First(a).ok());
  EXPECT_EQ(a.EventTime, "2026-12-17T11:00:05+08:00");
  EXPECT_TRUE(a.ClearTime.IsZero());
  model::sim::Alarm utc;
  ASSERT_TRUE(db().Model<model::sim::Alarm>().Where("id = ?", 1).First(utc).ok());
  EXPECT_EQ(utc.EventTime, "2026-12-17T11:00:05Z");
}

// One placeholder expands to the whole list. An empty list succeeds with no rows, and ids[7] is
// the eighth record, whose seq is 8.
TEST_F(DbTest, InListWithNoneOneAndManyIds) {
  std::vector<int64_t> ids;
  for (int i = 1; i <= 300; ++i) {
    auto id = db().Create(MakeAlarm(i));
    ASSERT_TRUE(id.ok());
    ids.push_back(*id);
  }
  std::vector<model::Alarm> v;
  ASSERT_TRUE(db().Model<model::Alarm>().Where("id in (?)", std::vector<int64_t>{}).Find(v).ok());
  EXPECT_TRUE(v.empty());
  ASSERT_TRUE(db().Model<model::Alarm>().Where("id in (?)", std::vector<int64_t>{ids[7]}).Find(v).ok());
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].AlarmSeq, 8);
  ASSERT_TRUE(db().Model<model::Alarm>().Where("id in (?)", ids).Order("alarm_seq desc").Find(v).ok());
  ASSERT_EQ(v.size(), 300u);
  EXPECT_EQ(v.front().AlarmSeq, 300);
  EXPECT_EQ(v.back().AlarmSeq, 1);
}

TEST_F(DbTest, DistinctSelectIntoIntegers) {
  // Five inserts with 5, 3, 5, 9 and 3 must give {3, 5, 9}; ordering by alarm_seq works here
  // because it equals the a_id.
  for (int64_t aid : {5, 3, 5, 9, 3}) {
    model::NbiAlarmLog rec;
    rec.AId = aid;
    rec.NeType = "SMF";
    rec.NeId = "SZ_01";
    rec.AlarmSeq = aid;
    rec.LogTime = UTC("2026-12-17 11:00:05");
    ASSERT_TRUE(db().Create(rec).ok());
  }
  std::vector<int64_t> aids;
  auto err = db().Model<model::NbiAlarmLog>()
                 .Select("distinct a_id")
                 .Where("ne_type = ? and ne_id = ?", "SMF", "SZ_01")
                 .Where("log_time >= ?", UTC("2026-12-17 11:00:05"))
                 .Where("log_time <= ?", UTC("2026-12-17 11:00:05"))
                 .Order("alarm_seq asc")
                 .Find(aids);
  ASSERT_TRUE(err.ok()) << err.error().Text();
  EXPECT_EQ(aids, (std::vector<int64_t>{3, 5, 9}));
}

TEST_F(DbTest, FirstAndRecordNotFound) {
  // On the fresh table the ids are 1 to 4 for seqs 4, 9, 9 and 2, so the two rows with 9 are ids 2
  // and 3.
  for (int seq : {4, 9, 9, 2}) ASSERT_TRUE(db().Create(MakeAlarm(seq)).ok());
  model::Alarm top;
  ASSERT_TRUE(db().Model<model::Alarm>().Where("ne_type = ? and ne_id = ?", "SMF", "SZ_01").Order("alarm_seq desc").First(top).ok());
  EXPECT_EQ(top.AlarmSeq, 9);
  EXPECT_EQ(top.Id, 2);  // of the two with 9, the lower id
  std::vector<model::Alarm> five;
  // Ascending with a limit of 2 gives seqs 2 and 4.
  ASSERT_TRUE(db().Model<model::Alarm>().Order("alarm_seq asc").Limit(2).Find(five).ok());
  ASSERT_EQ(five.size(), 2u);
  EXPECT_EQ(five[1].AlarmSeq, 4);

  log_.Take();
  model::User u;
  u.AccountId = "untouched";
  // A miss leaves the record untouched and makes one report. The quote in the argument shows
  // escaped as \' in the reported SQL, and with no Order, First sorts by the primary key.
  auto err = db().Model<model::User>().Where("account_id=?", "it's me").First(u);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().Text(), "record not found");
  EXPECT_EQ(u.AccountId, "untouched");
  auto reports = log_.Take();
  ASSERT_EQ(reports.size(), 1u);
  const std::string& r = reports[0];
  // "\n<date> <file>:<line> record not found\n[<ms>ms] [rows:0] <sql>\n"
  EXPECT_EQ(r.front(), '\n');
  EXPECT_NE(r.find(" tests/orm/db_test.cpp:"), std::string::npos) << r;
  EXPECT_NE(r.find(" record not found\n["), std::string::npos) << r;
  EXPECT_NE(r.find("ms] [rows:0] SELECT * FROM `user` WHERE account_id='it\\'s me' ORDER BY `user`.`id` LIMIT 1\n"),
            std::string::npos)
      << r;
  // A list read that finds nothing is no failure and no report.
  std::vector<model::User> none;
  // Find treats no rows as success, unlike First.
  ASSERT_TRUE(db().Model<model::User>().Where("account_id=?", "nobody").Find(none).ok());
  EXPECT_TRUE(log_.Take().empty());
}

TEST_F(DbTest, ServerErrorsAreReturnedAndReported) {
  std::vector<model::Alarm> v;
  // A server error is returned with its code and reported together with the statement, its
  // argument inlined.
  auto err = db().Table("no_such_table").Where("id = ?", 1).Find(v);
  ASSERT_FALSE(err.ok());
  EXPECT_NE(err.error().Text().find("Error 1146 (42S02)"), std::string::npos) << err.error().Text();
  auto reports = log_.Take();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("SELECT * FROM `no_such_table` WHERE id = 1"), std::string::npos) << reports[0];

  // A condition whose placeholders and arguments disagree is never sent.
  model::Alarm a;
  // Two placeholders against one argument is caught before anything is sent, and it is still
  // reported.
  auto miscount = db().Model<model::Alarm>().Where("ne_type = ? and ne_id = ?", "SMF").First(a);
  ASSERT_FALSE(miscount.ok());
  EXPECT_EQ(miscount.error().Text(), "sql: condition \"ne_type = ? and ne_id = ?\" has 2 placeholders but 1 arguments");
  reports = log_.Take();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("has 2 placeholders"), std::string::npos) << reports[0];
}

TEST_F(DbTest, SlowStatementsAreReported) {
  ReportLog slow;
  auto opts = slow.Options();
  // With a 1 ms threshold the 50 ms SLEEP is reported once as slow; the string argument shows
  // quoted.
  opts.slow_threshold = std::chrono::milliseconds(1);
  auto h = tdb_->Open("parseTime=true", opts);
  auto r = h->Raw("SELECT SLEEP(?)", {std::string("0.05")});
  ASSERT_TRUE(r.ok()) << r.error().Text();
  auto reports = slow.Take();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find(" SLOW SQL >= 1ms\n["), std::string::npos) << reports[0];
  EXPECT_NE(reports[0].find("[rows:1] SELECT SLEEP('0.05')"), std::string::npos) << reports[0];
}

// The holder takes the named lock at once (timeout 0), so 20 statements of h block inside the
// server and hold all 20 connections; a 21st caller must then wait in the pool.
TEST_F(DbTest, PoolMakesTheCallerBeyondTheLimitWait) {
  auto h = tdb_->Open("parseTime=true");
  h->SetMaxIdleConns(10);
  h->SetMaxOpenConns(20);
  // A second handle holds a named lock that 20 statements of `h` wait for.
  auto holder = tdb_->Open("parseTime=true");
  holder->SetMaxOpenConns(1);
  holder->SetMaxIdleConns(1);
  auto got = holder->Raw("SELECT GET_LOCK('qv_pool_test', 0)");
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(std::get<int64_t>(got->rows.at(0).at(0)), 1);

  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 20; ++i) {
    threads.emplace_back([&] {
      auto r = h->Raw("SELECT GET_LOCK('qv_pool_test', 120), RELEASE_LOCK('qv_pool_test')");
      EXPECT_TRUE(r.ok());
      ++done;
    });
  }
  while (h->Stats().in_use < 20) std::this_thread::yield();
  std::atomic<bool> twenty_first{false};
  threads.emplace_back([&] {
    auto r = h->Raw("SELECT 1");
    EXPECT_TRUE(r.ok());
    twenty_first = true;
  });
  while (h->Stats().wait_count < 1) std::this_thread::yield();
  auto stats = h->Stats();
  EXPECT_EQ(stats.open, 20);
  EXPECT_EQ(stats.in_use, 20);
  EXPECT_FALSE(twenty_first.load());
  EXPECT_EQ(done.load(), 0);

  // Releasing the lock lets the 20 finish and the waiter proceed; afterwards no more than 10
  // connections stay idle.
  ASSERT_TRUE(holder->Raw("SELECT RELEASE_LOCK('qv_pool_test')").ok());
  for (auto& t : threads) t.join();
  EXPECT_TRUE(twenty_first.load());
  EXPECT_EQ(done.load(), 20);
  stats = h->Stats();
  EXPECT_EQ(stats.in_use, 0);
  EXPECT_LE(stats.open, 20);
  EXPECT_LE(stats.idle, 10);
}

// 12 threads times 15 iterations gives 180 rows. After its i-th insert each thread must see i + 1
// rows of its own, and at no point may more than 4 connections be open or in use.
TEST_F(DbTest, ConcurrentReadsAndInsertsShareASmallPool) {
  auto h = tdb_->Open("parseTime=true");
  h->SetMaxOpenConns(4);
  h->SetMaxIdleConns(2);
  constexpr int kThreads = 12;
  constexpr int kEach = 15;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        model::NbiAlarmLog rec;
        rec.AId = t;
        rec.AlarmSeq = i;
        rec.LogTime = orm::Time::Now();
        if (!h->Create(rec).ok()) ++failures;
        std::vector<model::NbiAlarmLog> mine;
        if (!h->Model<model::NbiAlarmLog>().Where("a_id = ?", t).Find(mine).ok() || mine.size() != size_t(i + 1)) ++failures;
        auto s = h->Stats();
        if (s.open > 4 || s.in_use > 4) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  std::vector<int64_t> ids;
  ASSERT_TRUE(h->Model<model::NbiAlarmLog>().Select("id").Find(ids).ok());
  EXPECT_EQ(ids.size(), size_t(kThreads * kEach));
  auto s = h->Stats();
  EXPECT_EQ(s.in_use, 0);
  EXPECT_LE(s.idle, 2);
  // With nothing in use, every open connection is an idle one.
  EXPECT_EQ(s.open, s.idle);
  // An idle limit of 0 closes the idle connections, and a connection is closed again as soon as
  // its statement returns.
  h->SetMaxIdleConns(0);
  EXPECT_EQ(h->Stats().open, 0);
  ASSERT_TRUE(h->Raw("SELECT 1").ok());
  EXPECT_EQ(h->Stats().open, 0);  // nothing kept while idle
}

TEST_F(DbTest, ABrokenConnectionIsReplaced) {
  auto h = tdb_->Open("parseTime=true");
  h->SetMaxIdleConns(1);
  auto id = h->Raw("SELECT CONNECTION_ID()");
  ASSERT_TRUE(id.ok());
  // On this handle CONNECTION_ID() comes back as an unsigned 64-bit cell.
  const int64_t conn_id = static_cast<int64_t>(std::get<uint64_t>(id->rows.at(0).at(0)));
  auto killer = tdb_->Open("");
  ASSERT_TRUE(killer->Exec("KILL CONNECTION " + std::to_string(conn_id)).ok());
  testing::internal::CaptureStderr();
  // After the kill, the next statement must succeed on a new connection, note the loss on stderr
  // with a "[mysql] " prefix, and leave one connection open.
  auto again = h->Raw("SELECT CONNECTION_ID()");
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(again.ok()) << again.error().Text();
  EXPECT_NE(static_cast<int64_t>(std::get<uint64_t>(again->rows.at(0).at(0))), conn_id);
  EXPECT_EQ(err.rfind("[mysql] ", 0), 0u) << err;
  EXPECT_EQ(h->Stats().open, 1);
}


// After a kill the next Create reaches the server on a fresh connection, and a failing insert does
// not block those after it.
TEST_F(DbTest, InsertsSurviveAKilledConnectionAndAFailedInsert) {
  auto h = tdb_->Open("parseTime=true");
  h->SetMaxIdleConns(1);
  model::NbiAlarmLog rec;
  rec.OpUser = "north";
  rec.LogTime = UTC("2026-12-17 11:00:05");
  ASSERT_TRUE(h->Create(rec).ok());  // the prepared insert stays with the connection
  auto id = h->Raw("SELECT CONNECTION_ID()");
  ASSERT_TRUE(id.ok());
  const int64_t conn_id = static_cast<int64_t>(std::get<uint64_t>(id->rows.at(0).at(0)));
  auto killer = tdb_->Open("");
  ASSERT_TRUE(killer->Exec("KILL CONNECTION " + std::to_string(conn_id)).ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the close reach the client

  testing::internal::CaptureStderr();
  auto second = h->Create(rec);  // found closed before sending: sent again on a fresh connection
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(second.ok()) << second.error().Text();

  rec.ID = *second;  // a duplicate key fails alone; the next insert goes through
  ASSERT_FALSE(h->Create(rec).ok());
  rec.ID = 0;
  ASSERT_TRUE(h->Create(rec).ok());
  std::vector<model::NbiAlarmLog> rows;
  ASSERT_TRUE(h->Model<model::NbiAlarmLog>().Find(rows).ok());
  // Three rows: the first, the one resent after the kill, and the last; the duplicate was not
  // stored.
  EXPECT_EQ(rows.size(), 3u);
}

}  // namespace

namespace {

// With tls=true the open fails. Nothing may go to stdout, and exactly one report goes to the
// writer that was passed in, naming the calling file and the error text.
TEST(DbOpen, FailureIsReportedToTheGivenWriterOnly) {
  ReportLog log;
  testing::internal::CaptureStdout();
  auto d = orm::DB::Open(qvtest::Dsn("omc_db", "tls=true"), log.Options());
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(out, "");
  auto reports = log.Take();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find(" tests/orm/db_test.cpp:"), std::string::npos) << reports[0];
  EXPECT_NE(reports[0].find("\n[error] failed to initialize database, got error " + d.error().Text() + "\n"),
            std::string::npos)
      << reports[0];
}

}  // namespace
