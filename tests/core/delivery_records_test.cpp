#include "core/delivery_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "db/mysql.h"
#include "support/db_env.h"
#include "support/private_server.h"
#include "support/log_capture.h"

namespace {

using namespace std::chrono_literals;
// Fail-safe for waits on other threads; never reached when the code works.
constexpr auto kLimit = 60s;

std::string CellText(const orm::Cell& c) {
  if (const auto* t = std::get_if<std::string>(&c)) return *t;
  if (const auto* i = std::get_if<std::int64_t>(&c)) return std::to_string(*i);
  if (const auto* u = std::get_if<std::uint64_t>(&c)) return std::to_string(*u);
  return "NULL";
}

// Every field of a delivery row but its id and log time, as text.
using Row = std::vector<std::string>;

std::vector<Row> Rows(orm::DB& db) {
  auto rs = db.Raw(
      "SELECT a_id, op_user, src_ip, ne_type, ne_id, alarm_seq, alarm_id, alarm_code, "
      "DATE_FORMAT(event_time, '%Y-%m-%d %H:%i:%s') FROM nbi_alarm_log ORDER BY id");
  EXPECT_TRUE(rs.ok());
  std::vector<Row> out;
  if (!rs.ok()) return out;
  for (const auto& r : rs->rows) {
    Row row;
    for (const auto& c : r) row.push_back(CellText(c));
    out.push_back(row);
  }
  return out;
}

std::vector<service::OmcAlarm> Alarms(int n) {
  std::vector<service::OmcAlarm> out;
  for (int i = 1; i <= n; ++i) {
    service::OmcAlarm a;
    a.AId = 100 + i;
    a.AlarmSeq = 40 + i;
    a.AlarmId = "AID-" + std::to_string(i);
    a.NeType = "SMF";
    a.NeUID = "SZ_01";
    a.EventTime = "2024-05-06 07:08:0" + std::to_string(i % 10);
    out.push_back(a);
  }
  return out;
}

const std::vector<core::Receiver> kReceivers{{"alice", "10.0.0.1:6001"}, {"bob", "10.0.0.2:6002"}, {"carl", "10.0.0.3:6003"}};

// The rows that one insert per record would write: alarms in order, within
// each alarm the receivers in order.
std::vector<Row> Expected(const std::vector<service::OmcAlarm>& alarms, const std::vector<core::Receiver>& receivers) {
  std::vector<Row> out;
  for (const auto& a : alarms) {
    for (const auto& r : receivers) {
      out.push_back({std::to_string(a.AId), r.name, r.addr, a.NeType, a.NeUID, std::to_string(a.AlarmSeq), a.AlarmId,
                     "0", a.EventTime});
    }
  }
  return out;
}

class DeliveryRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override { db::SetClient(tdb_.Open("parseTime=true", {})); }
  void TearDown() override { db::SetClient(nullptr); }
  qvtest::TestDatabase tdb_{"omc_db_test_dr", "parseTime=true", qvtest::TestDatabase::Quiet()};
};

TEST_F(DeliveryRecordsTest, GroupsWriteTheSameRowsAsOneInsertPerRecord) {
  const auto alarms = Alarms(5);
  const auto want = Expected(alarms, kReceivers);
  auto sorted = [](std::vector<Row> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  for (int writers : {1, 4}) {
  for (std::size_t group : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{15}, core::kDeliveryGroupRows}) {
    ASSERT_TRUE(tdb_.db().Exec("DELETE FROM nbi_alarm_log").ok());
    const auto before = std::chrono::system_clock::now();
    auto res = core::WriteDeliveryRecords(alarms, kReceivers, {}, {group, 10ms, writers});
    EXPECT_EQ(res.written, 15) << group;
    EXPECT_EQ(res.refused, 0) << group;
    EXPECT_FALSE(res.stopped);
    if (writers == 1) {
      EXPECT_EQ(Rows(tdb_.db()), want) << "group of " << group;
    } else {  // several connections at once: row ids interleave
      EXPECT_EQ(sorted(Rows(tdb_.db())), sorted(want)) << "group of " << group << ", " << writers << " writers";
    }
    // The log time is the moment of writing, in whole seconds.
    auto lt = tdb_.db().Raw("SELECT MIN(UNIX_TIMESTAMP(log_time)), MAX(UNIX_TIMESTAMP(log_time)) FROM nbi_alarm_log");
    ASSERT_TRUE(lt.ok());
    const auto from = std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count();
    EXPECT_GE(std::stoll(CellText(lt->rows.at(0).at(0))), from - 1);
    EXPECT_LE(std::stoll(CellText(lt->rows.at(0).at(1))), from + 60);
  }
  }
}

TEST_F(DeliveryRecordsTest, ARefusedRowLosesOnlyItself) {
  // Refused by a constraint whatever the server's mode, and by the column's
  // width in strict mode (the server's default).
  ASSERT_TRUE(tdb_.db().Exec("ALTER TABLE nbi_alarm_log ADD CONSTRAINT no_mallory CHECK (op_user <> 'mallory')").ok());
  struct Case {
    const char* what;
    core::Receiver bad;
  };
  const Case cases[] = {
      {"check constraint", {"mallory", "10.0.0.9:6009"}},
      {"value too long", {"dave", std::string(80, '9')}},
  };
  const auto alarms = Alarms(4);
  for (const auto& c : cases) {
    std::vector<core::Receiver> receivers = kReceivers;
    receivers.insert(receivers.begin() + 1, c.bad);
    for (std::size_t group : {std::size_t{1}, std::size_t{3}, core::kDeliveryGroupRows}) {
      for (int writers : {1, 3}) {
        ASSERT_TRUE(tdb_.db().Exec("DELETE FROM nbi_alarm_log").ok());
        auto res = core::WriteDeliveryRecords(alarms, receivers, {}, {group, 10ms, writers});
        EXPECT_EQ(res.written, 12) << c.what << ", group of " << group;
        EXPECT_EQ(res.refused, 4) << c.what << ", group of " << group;
        auto rows = Rows(tdb_.db());
        auto want = Expected(alarms, kReceivers);
        if (writers > 1) {
          std::sort(rows.begin(), rows.end());
          std::sort(want.begin(), want.end());
        }
        EXPECT_EQ(rows, want) << c.what << ", group of " << group << ", " << writers << " writers";
      }
    }
  }
}

TEST_F(DeliveryRecordsTest, NothingToWriteWithoutReceiversOrAlarms) {
  EXPECT_EQ(core::WriteDeliveryRecords(Alarms(3), {}).written, 0);
  EXPECT_EQ(core::WriteDeliveryRecords({}, kReceivers).written, 0);
  EXPECT_TRUE(Rows(tdb_.db()).empty());
}

// The database stopped while records are pending, then started again: the
// writer keeps them, waits, and writes every one; a stop ends the wait.
TEST(DeliveryRecordsOutage, RecordsAreKeptUntilTheServerIsBack) {
  testsupport::PrivateServer server;
  ASSERT_TRUE(server.Run("start", server.Port())) << server.LastOutput();
  {
    qvtest::TestDatabase tdb{"omc_db_test_dr_outage", "parseTime=true", qvtest::TestDatabase::Quiet()};
    db::SetClient(tdb.Open("parseTime=true", {}));
    const auto alarms = Alarms(5);
    // A first write opens the pool's connections, which the stop then breaks.
    ASSERT_EQ(core::WriteDeliveryRecords(alarms, kReceivers).written, 15);
    ASSERT_TRUE(tdb.db().Exec("DELETE FROM nbi_alarm_log").ok());

    ASSERT_TRUE(server.Run("stop", server.Port())) << server.LastOutput();
    testsupport::LogCapture log;
    auto writing = std::async(std::launch::async, [&] {
      return core::WriteDeliveryRecords(alarms, kReceivers, {}, {4, 20ms, 2});
    });
    // Wait until the writer holds its records and waits for the server.
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (!log.Contains("delivery records kept while the database is unreachable")) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline);
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(writing.wait_for(200ms), std::future_status::timeout);  // still holding them
    ASSERT_TRUE(server.Run("start", server.Port())) << server.LastOutput();
    ASSERT_EQ(writing.wait_for(kLimit), std::future_status::ready);
    const auto res = writing.get();
    EXPECT_EQ(res.written, 15);
    EXPECT_EQ(res.refused, 0);
    EXPECT_FALSE(res.stopped);
    auto rows = Rows(tdb.db());
    auto want = Expected(alarms, kReceivers);
    std::sort(rows.begin(), rows.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(rows, want);  // none lost, none twice
    // One line each per writer (two here).
    EXPECT_EQ(log.Count("delivery records kept while the database is unreachable"), 2u) << log.Text();
    EXPECT_EQ(log.Count("delivery records written again after the database came back"), 2u) << log.Text();

    // Down again, and the process ends meanwhile: the stop ends the wait.
    ASSERT_TRUE(server.Run("stop", server.Port())) << server.LastOutput();
    std::stop_source stop;
    auto stopped = std::async(std::launch::async, [&] {
      return core::WriteDeliveryRecords(alarms, kReceivers, stop.get_token(), {4, 20ms, 2});
    });
    EXPECT_EQ(stopped.wait_for(300ms), std::future_status::timeout);
    stop.request_stop();
    ASSERT_EQ(stopped.wait_for(kLimit), std::future_status::ready);
    const auto after = stopped.get();
    EXPECT_TRUE(after.stopped);
    EXPECT_EQ(after.written, 0);
    ASSERT_TRUE(server.Run("start", server.Port())) << server.LastOutput();
    db::SetClient(nullptr);
  }
}

}  // namespace
