// The feed against MariaDB: which alarms are templates, where the numbers
// start, what the copies hold, and the cases in which nothing is inserted.
#include "sim/data_mock.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "model/sim_alarm.h"
#include "support/db_env.h"
#include "support/loopback.h"
#include "support/process.h"
#include "support/self_connect.h"

namespace {

using testsupport::PortBindable;

// A zone with a non-zero offset, so that event times carry "+08:00".
constexpr const char* kParams = "charset=utf8mb4&parseTime=True&loc=Asia%2FShanghai";

class FeedTest : public ::testing::Test {
 protected:
  FeedTest() : tdb_("omc_db_test_sim", kParams, reports_.Options()) {}

  orm::DB& db() { return tdb_.db(); }

  // A row with every column set from seq; clear_time NULL when clearNull.
  void Insert(int64_t seq, const std::string& neType = "SMF", const std::string& neId = "SZ_01",
              bool clearNull = false) {
    const std::string s = std::to_string(seq);
    auto r = db().Exec(
        "INSERT INTO alarm (alarm_seq, alarm_id, ne_id, alarm_code, alarm_title, event_time, alarm_type,"
        " orig_severity, pv_flag, ne_name, ne_type, object_name, object_uid, object_type, location_info,"
        " province, alarm_status, specific_problem, specific_problem_id, add_info, clear_type, clear_time)"
        " VALUES (?, ?, ?, ?, ?, ?, 'COMM', 'Major', 'PV', ?, ?, 'obj', 'ouid', 'otype', 'loc', 'GD', 1,"
        " 'problem', 'sp1', ?, 2, ?)",
        {seq, "A" + s, neId, 100 + seq, "title " + s, "2026-12-01 08:30:" + Two(seq), "ne " + s, neType,
         "info " + s, clearNull ? orm::Value(orm::Null{}) : orm::Value("2026-12-02 09:00:" + Two(seq))});
    ASSERT_TRUE(r.ok()) << r.error().Text();
  }

  std::vector<model::sim::Alarm> Alarms(const std::string& order = "id asc") {
    std::vector<model::sim::Alarm> v;
    auto err = db().Model<model::sim::Alarm>().Where("ne_type = ? and ne_id = ?", "SMF", "SZ_01").Order(order).Find(v);
    EXPECT_TRUE(err.ok()) << err.error().Text();
    return v;
  }

  int64_t Count() {
    auto rs = db().Raw("SELECT COUNT(*) FROM alarm");
    EXPECT_TRUE(rs.ok());
    return rs.ok() ? std::get<int64_t>(rs->rows.at(0).at(0)) : -1;
  }

  static base::Status Run(orm::DB& db, int64_t passes) {
    sim::MockOptions opt;
    opt.pause = std::chrono::nanoseconds(0);
    opt.max_passes = passes;
    return sim::Feed(db, opt);
  }

  static std::string Two(int64_t n) {
    const int64_t v = ((n % 60) + 60) % 60;
    return (v < 10 ? "0" : "") + std::to_string(v);
  }

  qvtest::ReportLog reports_;
  qvtest::TestDatabase tdb_;
};

// Templates are the lowest five numbers >= 0 of SMF/SZ_01 only; copies start
// after the NE's highest number and equal their templates but for id and
// sequence number, event time and clear time included.
TEST_F(FeedTest, CopiesTheLowestFiveFromTheHighestOn) {
  for (int64_t seq : {7, -3, 4, 0, 12, 2, -1, 5, 9}) Insert(seq, "SMF", "SZ_01", seq == 2);
  Insert(500, "SMF", "SZ_02");
  Insert(600, "AMF", "SZ_01");
  const auto before = Alarms("alarm_seq asc");
  ASSERT_EQ(before.size(), 9u);
  ASSERT_EQ(before[2].AlarmSeq, 0);
  EXPECT_EQ(before[2].EventTime, "2026-12-01T08:30:00+08:00");  // what the connection hands over
  const std::vector<model::sim::Alarm> templates(before.begin() + 2, before.begin() + 7);  // 0 2 4 5 7

  ASSERT_TRUE(Run(db(), 2).ok());

  const auto after = Alarms();
  ASSERT_EQ(after.size(), 9u + 10u);
  for (size_t i = 0; i < 10; ++i) {
    model::sim::Alarm copy = after[9 + i];
    EXPECT_EQ(copy.AlarmSeq, 13 + static_cast<int64_t>(i));
    EXPECT_GT(copy.Id, after[8 + i].Id);
    model::sim::Alarm want = templates[i % 5];
    copy.Id = want.Id = 0;
    copy.AlarmSeq = want.AlarmSeq = 0;
    EXPECT_EQ(orm::detail::InsertStatement(copy).args, orm::detail::InsertStatement(want).args) << "copy " << i;
  }

  // As stored: the wall clock unchanged, a NULL clear time as the zero date.
  auto rs = db().Raw(
      "SELECT alarm_seq, CAST(event_time AS CHAR), CAST(clear_time AS CHAR) FROM alarm"
      " WHERE alarm_seq IN (13, 14) ORDER BY alarm_seq");
  ASSERT_TRUE(rs.ok()) << rs.error().Text();
  ASSERT_EQ(rs->rows.size(), 2u);
  EXPECT_EQ(std::get<std::string>(rs->rows[0][1]), "2026-12-01 08:30:00");
  EXPECT_EQ(std::get<std::string>(rs->rows[0][2]), "2026-12-02 09:00:00");
  EXPECT_EQ(std::get<std::string>(rs->rows[1][1]), "2026-12-01 08:30:02");
  EXPECT_EQ(std::get<std::string>(rs->rows[1][2]), "0000-00-00 00:00:00");
  EXPECT_TRUE(reports_.Take().empty());
}

// What one run inserts for a given set of stored numbers of the NE.
TEST_F(FeedTest, InsertsPerStoredNumbers) {
  struct Case {
    const char* name;
    std::vector<int64_t> stored;
    std::string error;           // of the start reads
    std::vector<int64_t> seqs;   // inserted, in order
    std::vector<int64_t> from;   // template number of each copy
  };
  const std::vector<Case> cases = {
      {"no alarm", {}, "record not found", {}, {}},
      {"all negative", {-5, -2}, "", {}, {}},
      {"three", {0, 3, 1}, "", {4, 5, 6, 7, 8, 9}, {0, 1, 3, 0, 1, 3}},
      {"more than five", {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, -1}, "", {10, 11, 12, 13, 14, 15, 16, 17, 18, 19},
       {0, 1, 2, 3, 4, 0, 1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(db().Exec("DELETE FROM alarm").ok());
    Insert(40, "SMF", "SZ_02");  // other NEs never count
    Insert(41, "NRF", "SZ_01");
    for (int64_t s : c.stored) Insert(s);
    const int64_t rows = Count();

    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const base::Status err = Run(db(), 2);
    const std::string log = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();

    if (c.error.empty()) {
      EXPECT_TRUE(err.ok()) << err.error().Text();
      EXPECT_EQ(log, "");
    } else {
      ASSERT_FALSE(err.ok());
      EXPECT_EQ(err.error().Text(), c.error);
      EXPECT_NE(log.find("[ERROR] sim/data_mock.cpp:"), std::string::npos) << log;
      EXPECT_NE(log.find(": db error " + c.error + "\n"), std::string::npos) << log;
    }
    EXPECT_EQ(Count(), rows + static_cast<int64_t>(c.seqs.size()));
    const auto all = Alarms();
    ASSERT_EQ(all.size(), c.stored.size() + c.seqs.size());
    for (size_t i = 0; i < c.seqs.size(); ++i) {
      const auto& copy = all[c.stored.size() + i];
      EXPECT_EQ(copy.AlarmSeq, c.seqs[i]);
      EXPECT_EQ(copy.AlarmId, "A" + std::to_string(c.from[i]));
    }
    reports_.Take();
  }
}

// The pause comes after each whole pass, never inside one, and is the
// 10 microseconds of the program unless a test sets another.
TEST_F(FeedTest, PausesAfterEachPass) {
  for (int64_t seq : {0, 1, 2}) Insert(seq);
  const int64_t rows = Count();
  std::vector<int64_t> rowsAtPause;
  std::vector<std::chrono::nanoseconds> pauses;
  sim::MockOptions opt;
  opt.max_passes = 3;
  opt.sleep = [&](std::chrono::nanoseconds d) {
    rowsAtPause.push_back(Count());
    pauses.push_back(d);
  };
  ASSERT_TRUE(sim::Feed(db(), opt).ok());
  EXPECT_EQ(rowsAtPause, (std::vector<int64_t>{rows + 3, rows + 6, rows + 9}));
  EXPECT_EQ(pauses, std::vector<std::chrono::nanoseconds>(3, std::chrono::microseconds(10)));
}

// A refused insert uses up its number: the copies around it keep their
// numbers and the feed goes on.
TEST_F(FeedTest, FailedInsertUsesUpItsNumber) {
  ASSERT_TRUE(db().Exec("CREATE UNIQUE INDEX uniq_alarm_seq ON alarm (alarm_seq)").ok());
  for (int64_t seq : {0, 1, 2}) Insert(seq);
  Insert(4, "SMF", "SZ_09");  // holds number 4

  ASSERT_TRUE(Run(db(), 2).ok());

  std::vector<int64_t> seqs;
  for (const auto& a : Alarms()) seqs.push_back(a.AlarmSeq);
  EXPECT_EQ(seqs, (std::vector<int64_t>{0, 1, 2, 3, 5, 6, 7, 8}));
  const auto reports = reports_.Take();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("Duplicate entry '4'"), std::string::npos) << reports[0];
  EXPECT_NE(reports[0].find("INSERT INTO `alarm`"), std::string::npos) << reports[0];
}

TEST(EventTimeForInsert, KeepsTheWallClockWithoutTheOffset) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"2026-12-01T08:30:00+08:00", "2026-12-01 08:30:00"},
      {"2026-12-01T08:30:00Z", "2026-12-01 08:30:00"},
      {"2026-12-01T08:30:00.25-05:30", "2026-12-01 08:30:00.25"},
      {"0001-01-01T00:00:00Z", "0001-01-01 00:00:00"},
      {"", "0000-00-00"},
      // not RFC 3339 as the connection writes it: sent as it is
      {"2026-12-01 08:30:00", "2026-12-01 08:30:00"},
      {"2026-12-01T08:30:00", "2026-12-01T08:30:00"},
      {"2026-12-01T08:30:00+0800", "2026-12-01T08:30:00+0800"},
      {"2026-12-01T08:30:00.+08:00", "2026-12-01T08:30:00.+08:00"},
      {"2026-12-01T08:30:00Zjunk", "2026-12-01T08:30:00Zjunk"},
  };
  for (const auto& c : cases) EXPECT_EQ(sim::EventTimeForInsert(c.in), c.out) << c.in;
}

// While the server is down, the database's port (in Linux's ephemeral
// range) can be handed to the simulator's own socket, which then connects
// to itself. The dial fails at once (no wait for a greeting that never
// comes) and leaves the port free for the server. The connection string is
// of the simulator's form, naming no time-outs.
TEST(DataMockDeathTest, ConnectionToItselfFailsTheOpenAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const int port = testsupport::FreePort();
  const std::string dsn =
      "root:pw@tcp(127.0.0.1:" + std::to_string(port) + ")/omc_db?charset=utf8mb4&parseTime=True&loc=Local";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EXIT(
      {
        testsupport::SelfConnect self(port);
        sim::DataMock(dsn);
      },
      ::testing::ExitedWithCode(2), "came back to itself; closed(.|\n)*\\(connected to itself\\)");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));  // the connect time-out is 10 s
  EXPECT_TRUE(PortBindable(port));
}

}  // namespace
