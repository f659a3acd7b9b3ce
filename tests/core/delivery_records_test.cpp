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
#include "support/sql.h"

namespace {

using namespace std::chrono_literals;
// Fail-safe for waits on other threads; never reached when the code works.
constexpr auto kLimit = 60s;

using qvtest::CellText;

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

// Polls until cond holds; false after kLimit.
template <class Cond>
bool PollFor(Cond cond) {
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Server ids of the statements that insert into the test database's
// nbi_alarm_log now (they wait on the test's lock). An INSERT shows in the
// process list while it is still being prepared too; killing it then loses
// nothing (the client sends it again by itself), so only its execution counts.
std::vector<std::string> WaitingInserts(testsupport::Sql& sql, const std::string& dbname) {
  std::vector<std::string> ids;
  for (const auto& row : sql.Query("SELECT ID FROM information_schema.PROCESSLIST WHERE DB = " + sql.Quote(dbname) +
                                   " AND COMMAND = 'Execute' AND INFO LIKE 'INSERT INTO `nbi_alarm_log`%'")) {
    ids.push_back(row.at(0).value_or(""));
  }
  return ids;
}

// The outcome of a group is lost while its INSERT waits on a lock that a
// test connection holds (every row and the gap above them, FOR UPDATE): the
// connection is killed, or the client's read time-out ends the wait on its
// side while the statement goes on waiting on the server. Rows identical to
// the group's first one (same alarm, user, address, second) may be there
// already, as after a quick resynchronisation. Either way the group lands
// exactly once.
TEST_F(DeliveryRecordsTest, AGroupWhoseOutcomeWasLostIsWrittenExactlyOnce) {
  struct Case {
    const char* what;
    const char* params;    // of the writer's connections
    bool killConnection;   // else the read time-out loses the outcome
    bool identicalOlder;   // rows identical to the group's first one exist
  };
  const Case cases[] = {
      {"connection killed while its INSERT waits on a lock", "parseTime=true", true, false},
      {"read time-out shorter than the lock", "parseTime=true&readTimeout=1s", false, false},
      {"connection killed, identical older rows present", "parseTime=true", true, true},
  };
  const auto alarms = Alarms(2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(tdb_.db().Exec("DELETE FROM nbi_alarm_log").ok());
    const auto first = Expected(alarms, kReceivers).front();
    if (c.identicalOlder) {
      // The group's log time is the second it is built: cover the next half minute.
      const auto now = orm::Time::Now().Unix();
      for (int k = -1; k < 30; ++k) {
        ASSERT_TRUE(tdb_.db()
                        .Exec("INSERT INTO nbi_alarm_log (a_id, op_user, src_ip, ne_type, ne_id, alarm_seq, alarm_id, "
                              "alarm_code, event_time, log_time) VALUES (?, ?, ?, ?, ?, ?, ?, 0, ?, ?)",
                              {alarms[0].AId, kReceivers[0].name, kReceivers[0].addr, alarms[0].NeType,
                               alarms[0].NeUID, alarms[0].AlarmSeq, alarms[0].AlarmId,
                               *orm::Time::ParseUTC(alarms[0].EventTime), orm::Time::FromUnix(now + k)})
                        .ok());
      }
    }
    const std::int64_t older = c.identicalOlder ? 31 : 0;
    db::SetClient(tdb_.Open(c.params, {}));
    testsupport::Sql locker(testsupport::DbFromEnv(), tdb_.name());
    testsupport::Sql admin(testsupport::DbFromEnv(), tdb_.name());
    locker.Exec("START TRANSACTION");
    locker.Query("SELECT id FROM nbi_alarm_log WHERE id >= 0 FOR UPDATE");
    testsupport::LogCapture log;
    auto writing = std::async(std::launch::async, [&] {
      return core::WriteDeliveryRecords(alarms, kReceivers, {}, {core::kDeliveryGroupRows, 20ms, 1});
    });
    // A failed assertion leaves before the COMMIT below: the lock goes first
    // so the writer can finish and the future's end does not wait forever.
    struct Release {
      testsupport::Sql& sql;
      ~Release() {
        try {
          sql.Exec("ROLLBACK");
        } catch (const std::exception&) {
        }
      }
    } release{locker};
    std::vector<std::string> waiting;
    ASSERT_TRUE(PollFor([&] { return !(waiting = WaitingInserts(admin, tdb_.name())).empty(); }));
    if (c.killConnection) {
      admin.Exec("KILL CONNECTION " + waiting.front());
      // The group is sent again only after the lost one is known to be over.
      ASSERT_TRUE(PollFor([&] {
        auto now = WaitingInserts(admin, tdb_.name());
        return std::any_of(now.begin(), now.end(), [&](const std::string& id) { return id != waiting.front(); });
      })) << log.Text();
    } else {
      // Lost twice: the second copy waits on the lock too unless the first
      // was ended on the server.
      ASSERT_TRUE(PollFor([&] { return log.Count("was lost with its connection") >= 2; })) << log.Text();
      EXPECT_LE(WaitingInserts(admin, tdb_.name()).size(), 1u);
    }
    locker.Exec("COMMIT");
    ASSERT_EQ(writing.wait_for(kLimit), std::future_status::ready);
    const auto res = writing.get();
    EXPECT_EQ(res.written, 6);
    auto rows = Rows(tdb_.db());
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(older + 6)) << log.Text();
    rows.erase(rows.begin(), rows.begin() + older);
    EXPECT_EQ(rows, Expected(alarms, kReceivers));
    EXPECT_GE(log.Count("was lost with its connection"), 1u);
    db::SetClient(tdb_.shared());
  }
}

// Records the server refuses as a whole (read-only mode, a missing INSERT
// grant, a lock wait time-out) wait in the bounded backlog while writes go
// on; once the server takes them they are written in order. The log names
// the cause once when the refusal begins and once when writing resumes;
// records past the bound are dropped with one line.
TEST(DeliveryRecordsRefusal, RefusedRecordsWaitInTheBacklogAndAreWrittenInOrder) {
  testsupport::PrivateServer server;
  ASSERT_TRUE(server.Run("start", server.Port())) << server.LastOutput();
  {
    qvtest::TestDatabase tdb{"omc_db_test_dr_refusal", "parseTime=true", qvtest::TestDatabase::Quiet()};
    testsupport::Sql admin(testsupport::DbFromEnv(), tdb.name());
    // An account as an agent has it: no privilege over read-only mode.
    admin.Exec("CREATE USER IF NOT EXISTS 'qvagent'@'%' IDENTIFIED BY 'agent-pw'");
    admin.Exec("GRANT SELECT ON `" + tdb.name() + "`.* TO 'qvagent'@'%'");
    // A table-level grant, which takes effect on open connections at once.
    admin.Exec("GRANT INSERT ON `" + tdb.name() + "`.`nbi_alarm_log` TO 'qvagent'@'%'");
    admin.Exec("SET GLOBAL innodb_lock_wait_timeout = 1");
    testsupport::DbParams agent = testsupport::DbFromEnv();
    agent.user = "qvagent";
    agent.password = "agent-pw";

    testsupport::Sql locker(testsupport::DbFromEnv(), tdb.name());
    struct Case {
      const char* what;
      std::string refuse, allow;  // statements of admin, or "lock"
      const char* cause;
    };
    const Case cases[] = {
        {"read-only mode", "SET GLOBAL read_only = ON", "SET GLOBAL read_only = OFF", "Error 1290"},
        {"no INSERT grant", "REVOKE INSERT ON `" + tdb.name() + "`.`nbi_alarm_log` FROM 'qvagent'@'%'",
         "GRANT INSERT ON `" + tdb.name() + "`.`nbi_alarm_log` TO 'qvagent'@'%'", "Error 1142"},
        {"lock wait time-out", "lock", "lock", "Error 1205"},
    };
    const auto all = Alarms(9);
    const std::vector<service::OmcAlarm> a(all.begin(), all.begin() + 3), b(all.begin() + 3, all.begin() + 6),
        c3(all.begin() + 6, all.end());
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      ASSERT_TRUE(tdb.db().Exec("DELETE FROM nbi_alarm_log").ok());
      qvtest::ReportLog reports;
      auto agentDb = orm::DB::Open(testsupport::Dsn(agent, tdb.name(), "parseTime=true"), reports.Options());
      ASSERT_TRUE(agentDb.ok()) << agentDb.error().Text();
      db::SetClient(*agentDb);
      testsupport::LogCapture log;
      {
        // Room for two passes of nine records and three more.
        core::DeliveryRecords records({4, 20ms, 1, 12});
        EXPECT_EQ(records.Write(a, kReceivers).written, 9);
        if (c.refuse == "lock") {
          locker.Exec("START TRANSACTION");
          locker.Query("SELECT id FROM nbi_alarm_log WHERE id >= 0 FOR UPDATE");
        } else {
          admin.Exec(c.refuse);
        }
        // Each call returns with its records held: the loop goes on pushing.
        auto second = records.Write(b, kReceivers);
        EXPECT_EQ(second.written, 0);
        EXPECT_EQ(second.held, 9);
        auto third = records.Write(c3, kReceivers);
        EXPECT_EQ(third.held, 3);
        EXPECT_EQ(third.dropped, 6);
        EXPECT_EQ(records.HeldRows(), 12u);
        // The backlog tries again (a read of the table's highest id and the
        // INSERT, each counted by the server whatever its outcome) at least
        // twice before the server takes writes again.
        const auto questions = [&] {
          const auto rows = admin.Query("SHOW GLOBAL STATUS LIKE 'Questions'");
          return rows.empty() || !rows[0][1] ? 0LL : std::stoll(*rows[0][1]);
        };
        const long long before = questions();
        long long polls = 0;  // each one counted too
        (void)PollFor([&] { return questions() - before - ++polls >= 4; });
        if (c.refuse == "lock") {
          locker.Exec("COMMIT");
        } else {
          admin.Exec(c.allow);
        }
        std::stop_source giveUp;
        auto drained = std::async(std::launch::async, [&] { return records.WaitDrained(giveUp.get_token()); });
        if (drained.wait_for(kLimit) != std::future_status::ready) giveUp.request_stop();
        ASSERT_TRUE(drained.get()) << log.Text();
        EXPECT_EQ(records.WrittenLater(), 12);
      }
      // Every record kept, in the order made, none twice.
      auto want = Expected(a, kReceivers);
      for (const auto& r : Expected(b, kReceivers)) want.push_back(r);
      auto more = Expected(c3, kReceivers);
      want.insert(want.end(), more.begin(), more.begin() + 3);
      EXPECT_EQ(Rows(tdb.db()), want);
      EXPECT_EQ(log.Count("delivery records held back: the database refuses to write them (" + std::string(c.cause)),
                1u)
          << log.Text();
      EXPECT_EQ(log.Count("delivery records written again: the database takes them again after refusing them (" +
                          std::string(c.cause)),
                1u)
          << log.Text();
      EXPECT_EQ(log.Count("6 delivery records dropped: the backlog of records the database refuses"), 1u)
          << log.Text();
      EXPECT_EQ(log.Count("unreachable"), 0u) << log.Text();
      // The database layer reports the first declined write; the backlog's
      // tries after it, one every 20 ms, are not reported one by one.
      const auto reported = reports.Take();
      EXPECT_EQ(std::count_if(reported.begin(), reported.end(),
                              [&](const std::string& r) { return r.find(c.cause) != std::string::npos; }),
                1)
          << reported.size() << " reports";
      db::SetClient(nullptr);
    }
  }
}

}  // namespace
