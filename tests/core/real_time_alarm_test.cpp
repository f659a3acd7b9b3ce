#include "core/real_time_alarm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/user_manager.h"
#include "db/mysql.h"
#include "service/real_time_alarm.h"
#include "support/db_env.h"
#include "support/log_capture.h"

namespace {

using namespace std::chrono_literals;
constexpr std::int32_t kTop = std::numeric_limits<std::int32_t>::max();
// Fail-safe for waits on other threads; never reached when the code works.
constexpr auto kPushLimit = 20s;

// A client connection as the push sees it. Modes: normal (records each
// frame), gated (each send waits until Open(): a push that is slow for
// any reason), failing (a connection that stopped itself past its send
// limits: every send fails at once, as the framework's does).
class PushConn final : public vorl::IConnection {
 public:
  enum class Mode { Normal, Gated, Failing };
  PushConn(std::uint64_t id, std::string remote, Mode mode = Mode::Normal)
      : id_(id), remote_(std::move(remote)), mode_(mode) {}

  std::uint64_t GetConnID() const override { return id_; }
  const std::string& GetName() const override { return name_; }
  const std::string& RemoteAddrString() const override { return remote_; }

  base::Status SendMsg(std::uint32_t msgID, std::string_view data) override {
    std::unique_lock lock(mu_);
    ++sends_;
    if (closed_ || mode_ == Mode::Failing) return base::Error(base::ErrorKind::kClosed, "connection closed when send msg");
    if (data.size() > 65535) return base::Error(base::ErrorKind::kInternal, "Pack error msg ");
    if (mode_ == Mode::Gated) cv_.wait(lock, [this] { return open_; });
    frames_.emplace_back(msgID, std::string(data));
    cv_.notify_all();
    return base::Status();
  }
  std::size_t SendMsgs(std::uint32_t msgID, std::span<const std::string> bodies) override {
    {
      std::lock_guard lock(mu_);
      ++batches_;
    }
    return vorl::IConnection::SendMsgs(msgID, bodies);
  }
  void Stop() override {
    std::lock_guard lock(mu_);
    ++stops_;
  }
  void SetProperty(const std::string&, std::string) override {}
  base::Result<std::string> GetProperty(const std::string&) const override {
    return base::Error(base::ErrorKind::kNotFound, "no property found");
  }
  void RemoveProperty(const std::string&) override {}

  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  bool WaitFrames(std::size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kPushLimit, [&] { return frames_.size() >= n; });
  }
  std::vector<std::pair<std::uint32_t, std::string>> Frames() const {
    std::lock_guard lock(mu_);
    return frames_;
  }
  int Sends() const {
    std::lock_guard lock(mu_);
    return sends_;
  }
  // Calls of SendMsgs: the groups the push handed over.
  int Batches() const {
    std::lock_guard lock(mu_);
    return batches_;
  }
  int Stops() const {
    std::lock_guard lock(mu_);
    return stops_;
  }

 private:
  const std::uint64_t id_;
  const std::string name_ = "omc-tcp-Server-port:7201";
  const std::string remote_;
  const Mode mode_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false, closed_ = false;
  int stops_ = 0, sends_ = 0, batches_ = 0;
  std::vector<std::pair<std::uint32_t, std::string>> frames_;
};

// Alarm sequences of a connection's frames, in the order received.
std::vector<std::int32_t> SeqsOf(const PushConn& c) {
  std::vector<std::int32_t> out;
  for (const auto& [id, body] : c.Frames()) {
    EXPECT_EQ(id, 0u);
    out.push_back(std::stoi(body.substr(body.find("\"alarmSeq\":") + 11)));
  }
  return out;
}

TEST(SendAlarm, GroupsOfAlarmsReachEachMsgUserInOrderAndOversizeIsReportedOnce) {
  core::ChannelManager m{"omc-tcp-Server-port:7201", "SMF#SZ_01", "gd", "DEV1"};
  auto join = [&](std::uint64_t id, const std::string& name, const std::string& type, PushConn::Mode mode) {
    auto conn = std::make_shared<PushConn>(id, "10.2.0." + std::to_string(id) + ":6000", mode);
    auto user = core::NewUser(conn, conn->RemoteAddrString());
    EXPECT_TRUE(user.ok());
    const std::string uid = (*user)->UID;
    m.AddUser(std::move(user).value());
    EXPECT_TRUE(m.LoginSuccess(uid, name, type).ok());
    return conn;
  };
  auto a = join(1, "alice", "msg", PushConn::Mode::Normal);
  auto b = join(2, "bob", "msg", PushConn::Mode::Normal);
  auto gone = join(3, "sam", "msg", PushConn::Mode::Failing);
  auto ftp = join(4, "fred", "ftp", PushConn::Mode::Normal);

  // More alarms than one group takes, one of them too large for a frame.
  constexpr std::int32_t kAlarms = 2 * static_cast<std::int32_t>(core::kPushGroupFrames) + 50;
  std::vector<service::OmcAlarm> batch(kAlarms);
  std::vector<std::int32_t> want;
  for (std::int32_t i = 0; i < kAlarms; ++i) {
    batch[static_cast<std::size_t>(i)].AlarmSeq = i + 1;
    batch[static_cast<std::size_t>(i)].EventTime = "2024-05-06 07:08:09";
    if (i + 1 != 7) want.push_back(i + 1);
  }
  batch[6].AddInfo = std::string(core::kMaxPushBody, '<');

  testsupport::LogCapture log;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(core::SendAlarm(m, batch).ok());
  const std::string out = testing::internal::GetCapturedStdout();

  for (const auto& c : {a, b}) {
    EXPECT_EQ(SeqsOf(*c), want);
    EXPECT_EQ(c->Batches(), 3);  // one hand-over per group, not one per frame
  }
  EXPECT_TRUE(ftp->Frames().empty());
  EXPECT_EQ(ftp->Batches(), 0);
  // Every frame the failing connection did not take is reported, as before.
  std::size_t reports = 0;
  for (auto at = out.find("Player SendMsg error !\n"); at != std::string::npos;
       at = out.find("Player SendMsg error !\n", at + 1)) {
    ++reports;
  }
  EXPECT_EQ(reports, want.size());
  EXPECT_EQ(gone->Sends(), static_cast<int>(want.size()));
  EXPECT_EQ(log.Count("alarm seq 7 not pushed"), 1u) << log.Text().substr(0, 2000);
  EXPECT_EQ(log.Count("[ERROR]"), 1u);
}

using qvtest::CellText;

struct DeliveryRow {
  std::int64_t aId, seq;
  std::string user, addr, neType, neId, alarmId, eventTime;
  std::int64_t code;
  bool operator==(const DeliveryRow&) const = default;
};

class RealTimeLoopTest : public ::testing::Test {
 protected:
  void SetUp() override { Use("parseTime=true"); }
  void TearDown() override {
    loop_.reset();
    db::SetClient(nullptr);
  }
  void Use(const std::string& params) {
    loop_.reset();
    db::SetClient(tdb_.Open(params, {}));
    loop_ = std::make_unique<core::RealTimeLoop>(m_, opt_);
  }

  std::shared_ptr<PushConn> Join(std::uint64_t id, const std::string& name, const std::string& type,
                                 PushConn::Mode mode = PushConn::Mode::Normal) {
    auto conn = std::make_shared<PushConn>(id, "10.2.0." + std::to_string(id) + ":600" + std::to_string(id), mode);
    auto user = core::NewUser(conn, conn->RemoteAddrString());
    EXPECT_TRUE(user.ok());
    const std::string uid = (*user)->UID;
    m_.AddUser(std::move(user).value());
    if (!type.empty()) {
      EXPECT_TRUE(m_.LoginSuccess(uid, name, type).ok());
    }
    return conn;
  }

  void Add(std::int64_t seq, const std::string& neId = "SZ_01", const std::string& addInfo = "") {
    ASSERT_TRUE(tdb_.db().Exec(
        "INSERT INTO alarm (alarm_seq, alarm_id, ne_type, ne_id, ne_name, alarm_title, orig_severity, "
        "event_time, add_info) VALUES (?, ?, 'SMF', ?, 'smf-1', 'title', 'Major', '2024-05-06 07:08:09', ?)",
        {seq, "AID-" + std::to_string(seq), neId, addInfo}).ok());
  }
  std::int32_t Seq() {
    return m_.WithReadLock([](core::ChannelManager::LockedView& v) { return v.AlarmSeq(); });
  }
  // Alarm sequences of the frames a connection received, all of type 0.
  static std::vector<std::int32_t> Pushed(const PushConn& c) {
    std::vector<std::int32_t> out;
    for (const auto& [id, body] : c.Frames()) {
      EXPECT_EQ(id, 0u);
      const auto at = body.find("\"alarmSeq\":");
      EXPECT_EQ(at, 1u) << body;
      out.push_back(std::stoi(body.substr(at + 11)));
    }
    return out;
  }
  std::vector<DeliveryRow> Deliveries() {
    auto rs = tdb_.db().Raw(
        "SELECT a_id, alarm_seq, op_user, src_ip, ne_type, ne_id, alarm_id, "
        "DATE_FORMAT(event_time, '%Y-%m-%d %H:%i:%s'), alarm_code FROM nbi_alarm_log ORDER BY id");
    EXPECT_TRUE(rs.ok());
    std::vector<DeliveryRow> out;
    if (!rs.ok()) return out;
    for (const auto& r : rs->rows) {
      auto s = [&](std::size_t i) { return CellText(r.at(i)); };
      out.push_back({std::stoll(s(0)), std::stoll(s(1)), s(2), s(3), s(4), s(5), s(6), s(7), std::stoll(s(8))});
    }
    return out;
  }
  std::int64_t RowId(std::int64_t seq) {
    auto rs = tdb_.db().Raw("SELECT id FROM alarm WHERE alarm_seq = ?", {seq});
    return std::stoll(CellText(rs->rows.at(0).at(0)));
  }
  void Pass() {
    loop_->RunPass();
    loop_->WaitPushed();
  }

  qvtest::TestDatabase tdb_{"omc_db_test_rt", "parseTime=true", qvtest::TestDatabase::Quiet()};
  core::ChannelManager m_{"omc-tcp-Server-port:7201", "SMF#SZ_01", "gd", "DEV1"};
  core::RealTimeOptions opt_{10ms, core::kMaxQueuedBatches, core::kRealTimeBatch, {core::kDeliveryGroupRows, 20ms}};
  std::unique_ptr<core::RealTimeLoop> loop_;
};

TEST_F(RealTimeLoopTest, StoredAlarmsAreSkippedNewOnesPushedToMsgUsersWithRecords) {
  for (int s = 1; s <= 3; ++s) Add(s);
  auto a = Join(1, "alice", "msg");
  auto b = Join(2, "bob", "msg");
  auto f = Join(3, "fred", "ftp");
  auto n = Join(4, "", "");        // connected, never logged in
  auto u = Join(5, "umsg", "MSG");  // not exactly "msg"

  Pass();
  EXPECT_EQ(Seq(), 4);
  EXPECT_TRUE(a->Frames().empty());
  EXPECT_TRUE(Deliveries().empty());

  Add(4);
  Add(5);
  Add(9);  // a gap
  Add(6, "SZ_02");  // another NE
  Pass();
  EXPECT_EQ(Seq(), 10);
  for (const auto& c : {a, b}) EXPECT_EQ(Pushed(*c), (std::vector<std::int32_t>{4, 5, 9}));
  for (const auto& c : {f, n, u}) EXPECT_TRUE(c->Frames().empty());
  // The body is exactly the alarm's JSON form.
  auto stored = service::GetRealTimeAlarm("SMF", "SZ_01", 4);
  ASSERT_TRUE(stored.ok());
  ASSERT_EQ(a->Frames().size(), 3u);
  EXPECT_EQ(a->Frames()[0].second, service::GenAlarm(stored->at(0)));

  // One record per alarm and scanned user, alarms in batch order.
  auto rows = Deliveries();
  ASSERT_EQ(rows.size(), 6u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::int64_t seq = std::vector<std::int64_t>{4, 5, 9}[i / 2];
    EXPECT_EQ(rows[i].seq, seq);
    EXPECT_EQ(rows[i].aId, RowId(seq));
    EXPECT_EQ(rows[i].neType, "SMF");
    EXPECT_EQ(rows[i].neId, "SZ_01");
    EXPECT_EQ(rows[i].alarmId, "AID-" + std::to_string(seq));
    EXPECT_EQ(rows[i].eventTime, "2024-05-06 07:08:09");
    EXPECT_EQ(rows[i].code, 0);
  }
  std::vector<std::pair<std::string, std::string>> who{{rows[0].user, rows[0].addr}, {rows[1].user, rows[1].addr}};
  std::sort(who.begin(), who.end());
  EXPECT_EQ(who, (std::vector<std::pair<std::string, std::string>>{{"alice", "10.2.0.1:6001"}, {"bob", "10.2.0.2:6002"}}));
  auto logTimes = tdb_.db().Raw("SELECT COUNT(*) FROM nbi_alarm_log WHERE log_time > NOW() - INTERVAL 1 DAY");
  EXPECT_EQ(CellText(logTimes->rows.at(0).at(0)), "6");

  // Nothing new: nothing pushed or recorded, the sequence stays.
  Pass();
  EXPECT_EQ(Seq(), 10);
  EXPECT_EQ(a->Frames().size(), 3u);
  EXPECT_EQ(Deliveries().size(), 6u);
  // Stored later below the sequence: never pushed by the loop.
  Add(7);
  Pass();
  EXPECT_EQ(a->Frames().size(), 3u);
}

// While the server answers reads but refuses the delivery records as a
// whole (here a trigger answers every insert with read-only mode's error),
// every pass still pushes its alarms; the records wait in the loop's
// backlog and are written in order once the server takes them.
TEST_F(RealTimeLoopTest, PushesGoOnWhileTheServerRefusesTheRecords) {
  Add(1);
  auto a = Join(1, "alice", "msg");
  Pass();
  ASSERT_EQ(Seq(), 2);
  ASSERT_TRUE(tdb_.db()
                  .Exec("CREATE TRIGGER refuse_records BEFORE INSERT ON nbi_alarm_log FOR EACH ROW SIGNAL SQLSTATE "
                        "'HY000' SET MYSQL_ERRNO = 1290, MESSAGE_TEXT = 'The server is running with read-only'")
                  .ok());
  testsupport::LogCapture log;
  std::vector<std::int32_t> want;
  for (int s = 2; s <= 11; s += 2) {
    Add(s);
    Add(s + 1);
    Pass();
    want.push_back(s);
    want.push_back(s + 1);
    EXPECT_EQ(Pushed(*a), want);
  }
  EXPECT_TRUE(Deliveries().empty());
  ASSERT_TRUE(tdb_.db().Exec("DROP TRIGGER refuse_records").ok());
  const auto deadline = std::chrono::steady_clock::now() + kPushLimit;
  while (Deliveries().size() < 10 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  auto rows = Deliveries();
  ASSERT_EQ(rows.size(), 10u);
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].seq, static_cast<std::int64_t>(i + 2));
  EXPECT_EQ(log.Count("delivery records held back: the database refuses to write them (Error 1290"), 1u) << log.Text();
  EXPECT_EQ(log.Count("unreachable"), 0u) << log.Text();
}

TEST_F(RealTimeLoopTest, NoReceiversStillMovesPastAlarms) {
  Add(1);
  Pass();
  Add(2);
  Add(3);
  auto f = Join(1, "fred", "ftp");
  Pass();
  EXPECT_EQ(Seq(), 4);
  EXPECT_TRUE(f->Frames().empty());
  EXPECT_TRUE(Deliveries().empty());
  auto a = Join(2, "alice", "msg");  // logs in later: the passed alarms are not pushed
  Pass();
  EXPECT_TRUE(a->Frames().empty());
}

TEST_F(RealTimeLoopTest, EventTimeOfRecordsIsTheAlarmTextReadAsUtc) {
  struct Case {
    const char* params;
    const char* want;
  };
  const Case cases[] = {
      {"parseTime=true&loc=UTC", "2024-05-06 07:08:09"},
      {"parseTime=true&loc=Asia%2FShanghai", "2024-05-06 15:08:09"},  // 8 hours east
  };
  Add(1);
  for (const auto& c : cases) {
    ASSERT_TRUE(tdb_.db().Exec("DELETE FROM nbi_alarm_log").ok());
    Use(c.params);
    Join(static_cast<std::uint64_t>(&c - cases) + 1, "alice" + std::to_string(&c - cases), "msg");
    m_.UpdateAlarmSeq(1);
    Pass();
    auto rows = Deliveries();
    ASSERT_FALSE(rows.empty()) << c.params;
    for (const auto& r : rows) EXPECT_EQ(r.eventTime, c.want) << c.params;
  }
}

TEST_F(RealTimeLoopTest, ZeroEventTimeStaysTheZeroDate) {
  Add(1);
  ASSERT_TRUE(tdb_.db().Exec("UPDATE alarm SET event_time = NULL").ok());
  Use("parseTime=true&loc=Asia%2FShanghai");
  auto a = Join(1, "alice", "msg");
  m_.UpdateAlarmSeq(1);
  Pass();
  ASSERT_EQ(a->Frames().size(), 1u);
  EXPECT_NE(a->Frames()[0].second.find("\"eventTime\":\"0001-01-01 00:00:00\""), std::string::npos);
  auto rows = Deliveries();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].eventTime, "0000-00-00 00:00:00");
}

TEST_F(RealTimeLoopTest, ResyncPushesAgainToEveryMsgUser) {
  for (int s = 1; s <= 5; ++s) Add(s);
  Pass();  // start after 5
  auto a = Join(1, "alice", "msg");
  auto b = Join(2, "bob", "msg");
  Add(6);
  Pass();
  EXPECT_EQ(Pushed(*a), (std::vector<std::int32_t>{6}));
  m_.UpdateAlarmSeq(3);
  Pass();
  EXPECT_EQ(Pushed(*a), (std::vector<std::int32_t>{6, 3, 4, 5, 6}));
  EXPECT_EQ(Pushed(*b), (std::vector<std::int32_t>{6, 3, 4, 5, 6}));
  EXPECT_EQ(Seq(), 7);
  EXPECT_EQ(Deliveries().size(), 2u + 8u);
}

TEST_F(RealTimeLoopTest, NoStartWhileTheNeHasNoAlarmOrTheDatabaseFails) {
  auto a = Join(1, "alice", "msg");
  {
    testsupport::LogCapture log;
    Pass();
    Pass();
    EXPECT_EQ(log.Count("db error record not found"), 2u) << log.Text();
    EXPECT_EQ(Seq(), 0);
  }
  for (int s = 1; s <= 5; ++s) Add(s);
  Pass();
  EXPECT_EQ(Seq(), 6);
  EXPECT_TRUE(a->Frames().empty());

  // The database goes away: one line per pass, the sequence stays.
  ASSERT_TRUE(tdb_.db().Exec("RENAME TABLE alarm TO alarm_away").ok());
  {
    testsupport::LogCapture log;
    Pass();
    Pass();
    EXPECT_EQ(log.Count("db error "), 2u) << log.Text();
    EXPECT_EQ(log.Count("[ERROR]"), 2u);
  }
  EXPECT_EQ(Seq(), 6);
  // Back again: the next pass delivers from where it stood.
  ASSERT_TRUE(tdb_.db().Exec("RENAME TABLE alarm_away TO alarm").ok());
  Add(6);
  Add(7);
  Pass();
  EXPECT_EQ(Pushed(*a), (std::vector<std::int32_t>{6, 7}));
  EXPECT_EQ(Seq(), 8);
}

TEST_F(RealTimeLoopTest, BindFlagWithoutSeparatorQueriesEmptyNe) {
  core::ChannelManager bad{"omc-tcp-Server-port:7202", "SMFSZ_01", "gd", "DEV1"};
  Add(1);
  core::RealTimeLoop loop(bad, opt_);
  testsupport::LogCapture log;
  loop.RunPass();
  EXPECT_TRUE(log.Contains("db error record not found")) << log.Text();
  EXPECT_EQ(bad.WithReadLock([](core::ChannelManager::LockedView& v) { return v.AlarmSeq(); }), 0);
}

TEST_F(RealTimeLoopTest, TopOfTheSequenceRangeIsPushedOnce) {
  Add(kTop - 2);
  Pass();
  EXPECT_EQ(Seq(), kTop - 1);
  auto a = Join(1, "alice", "msg");
  Add(kTop - 1);
  Add(kTop);
  Pass();
  EXPECT_EQ(Pushed(*a), (std::vector<std::int32_t>{kTop - 1, kTop}));
  EXPECT_EQ(Seq(), service::kSeqPastEnd);
  // Neither the top alarm nor anything numbered beyond 32 bits comes again.
  Add(std::int64_t{kTop} + 1);
  Pass();
  Pass();
  EXPECT_EQ(a->Frames().size(), 2u);
  EXPECT_EQ(Deliveries().size(), 2u);
  // A resynchronisation to the top pushes it once more, and only once; the
  // row beyond 32 bits has no alarmSeq to carry and is never pushed.
  m_.UpdateAlarmSeq(kTop);
  Pass();
  Pass();
  EXPECT_EQ(Pushed(*a), (std::vector<std::int32_t>{kTop - 1, kTop, kTop}));
  EXPECT_EQ(Seq(), service::kSeqPastEnd);
}

TEST_F(RealTimeLoopTest, RowsBeyondTheRangeAreNamedOnceAndTheOthersGoOn) {
  Add(1);
  Pass();
  auto a = Join(1, "alice", "msg");
  Add(2);
  Add(4294967296LL + 5);  // beyond 32 bits: would be pushed as alarmSeq 5
  Add(3);
  Add(std::int64_t{kTop} + 1);
  Add(4);
  {
    testsupport::LogCapture log;
    Pass();
    EXPECT_EQ(Pushed(*a), (std::vector<std::int32_t>{2, 3, 4}));
    EXPECT_EQ(Seq(), 5);
    EXPECT_EQ(log.Count("[ERROR]"), 2u) << log.Text();
    EXPECT_EQ(log.Count("alarm id " + std::to_string(RowId(4294967296LL + 5)) +
                        " not pushed: its alarm_seq 4294967301 lies outside the signed 32-bit range"),
              1u)
        << log.Text();
    EXPECT_EQ(log.Count("alarm id " + std::to_string(RowId(std::int64_t{kTop} + 1)) +
                        " not pushed: its alarm_seq 2147483648 lies outside the signed 32-bit range"),
              1u)
        << log.Text();
  }
  // Delivery goes on; each such row is named once.
  Add(5);
  Add(6);
  testsupport::LogCapture log;
  Pass();
  EXPECT_EQ(Pushed(*a), (std::vector<std::int32_t>{2, 3, 4, 5, 6}));
  EXPECT_EQ(Seq(), 7);
  EXPECT_EQ(log.Count("[ERROR]"), 0u) << log.Text();
  EXPECT_EQ(Deliveries().size(), 5u);
}

TEST_F(RealTimeLoopTest, StartLooksPastRowsBeyondTheRange) {
  for (int s = 1; s <= 3; ++s) Add(s);
  Add(4294967296LL);
  auto a = Join(1, "alice", "msg");
  testsupport::LogCapture log;
  Pass();
  EXPECT_EQ(Seq(), 4);
  EXPECT_EQ(log.Count("alarm_seq 4294967296 lies outside the signed 32-bit range"), 1u) << log.Text();
  Add(4);
  Pass();
  EXPECT_EQ(Pushed(*a), (std::vector<std::int32_t>{4}));
}

TEST_F(RealTimeLoopTest, BacklogIsReadInBoundedBatches) {
  opt_.batchLimit = 7;
  Use("parseTime=true");
  Add(1);
  Pass();
  auto a = Join(1, "alice", "msg");
  auto b = Join(2, "bob", "msg");
  for (int s = 2; s <= 31; ++s) Add(s);  // 30 new: four full batches and 2
  std::vector<bool> full;
  for (int i = 0; i < 5; ++i) {
    full.push_back(loop_->RunPass());
    EXPECT_EQ(Seq(), std::min(2 + 7 * (i + 1), 32));
  }
  loop_->WaitPushed();
  EXPECT_EQ(full, (std::vector<bool>{true, true, true, true, false}));
  std::vector<std::int32_t> want;
  for (int s = 2; s <= 31; ++s) want.push_back(s);
  EXPECT_EQ(Pushed(*a), want);
  EXPECT_EQ(Pushed(*b), want);
  EXPECT_EQ(Deliveries().size(), 60u);
  EXPECT_FALSE(loop_->RunPass());  // nothing left
}

// A run of count alarms numbered seq.
struct SeqRun {
  std::int64_t seq;
  int count;
};

class EqualSeqTest : public RealTimeLoopTest {
 protected:
  // Stores the runs in order, each alarm tagged in add_info with its place
  // in storing order; returns the tags in (alarm_seq, id) order.
  std::vector<std::string> AddRuns(const std::vector<SeqRun>& runs) {
    std::vector<std::pair<std::int64_t, std::string>> stored;
    for (const auto& r : runs) {
      for (int i = 0; i < r.count; ++i) {
        const std::string tag = "n" + std::to_string(next_++);
        Add(r.seq, "SZ_01", tag);
        stored.emplace_back(r.seq, tag);
      }
    }
    std::stable_sort(stored.begin(), stored.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> tags;
    for (const auto& [seq, tag] : stored) tags.push_back(tag);
    return tags;
  }
  // The add_info tags of the frames a connection received, in order.
  static std::vector<std::string> Tags(const PushConn& c) {
    std::vector<std::string> out;
    for (const auto& [id, body] : c.Frames()) {
      const auto at = body.find("\"addInfo\":\"");
      EXPECT_NE(at, std::string::npos) << body;
      if (at == std::string::npos) continue;
      const auto from = at + 11;
      out.push_back(body.substr(from, body.find('"', from) - from));
    }
    return out;
  }
  // Passes until one finds its batch not full; returns how many ran.
  int PassesUntilDone(int most) {
    int n = 0;
    while (n < most) {
      ++n;
      if (!loop_->RunPass()) break;
    }
    loop_->WaitPushed();
    return n;
  }
  std::int64_t AfterId() {
    return m_.WithReadLock([](core::ChannelManager::LockedView& v) { return v.AlarmSeqAfterId(); });
  }
  std::string Scalar(const std::string& sql) {
    auto rs = tdb_.db().Raw(sql);
    EXPECT_TRUE(rs.ok());
    return rs.ok() ? CellText(rs->rows.at(0).at(0)) : "";
  }

  int next_ = 0;
};

TEST_F(EqualSeqTest, EveryAlarmOfARunIsPushedOnceWhereverABatchEnds) {
  struct Case {
    const char* what;
    std::int64_t limit;
    std::vector<SeqRun> runs;
    std::int32_t seqAfter;
  };
  const Case cases[] = {
      {"ties across batch ends", 4, {{2, 3}, {3, 5}, {4, 1}, {5, 4}, {6, 2}, {7, 7}}, 8},
      {"a run longer than three batches", 3, {{2, 10}, {3, 1}}, 4},
      {"a run exactly one batch long", 5, {{2, 5}}, 3},
      {"a batch ending where a run ends", 3, {{2, 3}, {3, 3}}, 4},
      {"a run at the top of the range", 2, {{kTop - 1, 1}, {kTop, 5}}, service::kSeqPastEnd},
  };
  auto a = Join(1, "alice", "msg");
  auto b = Join(2, "bob", "msg");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(tdb_.db().Exec("DELETE FROM alarm").ok());
    ASSERT_TRUE(tdb_.db().Exec("DELETE FROM nbi_alarm_log").ok());
    opt_.batchLimit = c.limit;
    loop_ = std::make_unique<core::RealTimeLoop>(m_, opt_);
    const std::size_t before = a->Frames().size();
    const auto want = AddRuns(c.runs);
    m_.UpdateAlarmSeq(static_cast<std::int32_t>(c.runs.front().seq));
    const int passes = PassesUntilDone(100);
    // Back to back while more is stored, the last one not full.
    const auto n = static_cast<std::int64_t>(want.size());
    EXPECT_EQ(passes, (n + c.limit - 1) / c.limit);
    for (const auto& conn : {a, b}) {
      const auto tags = Tags(*conn);
      EXPECT_EQ(std::vector<std::string>(tags.begin() + static_cast<std::ptrdiff_t>(before), tags.end()), want);
    }
    EXPECT_EQ(Seq(), c.seqAfter);
    EXPECT_EQ(AfterId(), 0);
    // One record per alarm and user, none twice.
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM nbi_alarm_log"), std::to_string(2 * want.size()));
    EXPECT_EQ(Scalar("SELECT COUNT(DISTINCT a_id, op_user) FROM nbi_alarm_log"), std::to_string(2 * want.size()));
    // Nothing further comes.
    EXPECT_FALSE(loop_->RunPass());
    loop_->WaitPushed();
    EXPECT_EQ(a->Frames().size(), before + want.size());
  }
}

TEST_F(EqualSeqTest, ResyncIntoARunTakesTheWholeRun) {
  opt_.batchLimit = 3;
  Use("parseTime=true");
  Add(1);
  Pass();  // start after 1
  auto a = Join(1, "alice", "msg");
  const auto run = AddRuns({{2, 5}, {3, 2}});  // n0..n4 numbered 2, n5 n6 numbered 3
  EXPECT_TRUE(loop_->RunPass());
  loop_->WaitPushed();
  EXPECT_EQ(Tags(*a), (std::vector<std::string>{"n0", "n1", "n2"}));
  // The batch ended inside the run: the sequence stays at 2, after n2.
  EXPECT_EQ(Seq(), 2);
  EXPECT_NE(AfterId(), 0);

  // Back to 2: the whole run again, n0 included.
  m_.UpdateAlarmSeq(2);
  EXPECT_EQ(AfterId(), 0);
  EXPECT_TRUE(loop_->RunPass());
  loop_->WaitPushed();
  EXPECT_EQ(Tags(*a), (std::vector<std::string>{"n0", "n1", "n2", "n0", "n1", "n2"}));

  // Forward to 3 from inside the run at 2: the rest of 2 is passed over,
  // the whole run at 3 taken.
  m_.UpdateAlarmSeq(3);
  EXPECT_EQ(PassesUntilDone(10), 1);
  EXPECT_EQ(Tags(*a), (std::vector<std::string>{"n0", "n1", "n2", "n0", "n1", "n2", "n5", "n6"}));
  EXPECT_EQ(Seq(), 4);

  // Back into the run once more: everything from 2 on, each once.
  m_.UpdateAlarmSeq(2);
  EXPECT_EQ(PassesUntilDone(10), 3);
  auto tags = Tags(*a);
  EXPECT_EQ(std::vector<std::string>(tags.begin() + 8, tags.end()), run);
  EXPECT_EQ(Seq(), 4);
}

TEST_F(RealTimeLoopTest, FullBatchesFollowEachOtherWithoutThePause) {
  opt_.batchLimit = 5;
  opt_.pause = std::chrono::hours(1);  // a pass after the pause would never come in time
  Use("parseTime=true");
  Add(1);
  Pass();
  auto a = Join(1, "alice", "msg");
  for (int s = 2; s <= 24; ++s) Add(s);
  std::jthread loop([this](std::stop_token st) { core::RealTimeAlarm(m_, st, opt_); });
  ASSERT_TRUE(a->WaitFrames(23));
  loop.request_stop();
  loop.join();
  std::vector<std::int32_t> want;
  for (int s = 2; s <= 24; ++s) want.push_back(s);
  EXPECT_EQ(Pushed(*a), want);
  EXPECT_EQ(Deliveries().size(), 23u);
}

TEST_F(RealTimeLoopTest, StartAtTheTopFindsNothingToPush) {
  Add(kTop);
  auto a = Join(1, "alice", "msg");
  Pass();
  EXPECT_EQ(Seq(), service::kSeqPastEnd);
  Pass();
  EXPECT_TRUE(a->Frames().empty());
}

TEST_F(RealTimeLoopTest, OversizedAlarmIsNotSentButRecorded) {
  Pass();  // empty NE: no start
  Add(1);
  Pass();
  auto a = Join(1, "alice", "msg");
  Add(2);
  Add(3, "SZ_01", std::string(11000, '<'));  // 11 000 bytes stored, 66 000 once escaped
  Add(4);
  testsupport::LogCapture log;
  Pass();
  EXPECT_EQ(Pushed(*a), (std::vector<std::int32_t>{2, 4}));
  EXPECT_TRUE(log.Contains("alarm seq 3 not pushed")) << log.Text();
  EXPECT_EQ(log.Count("[ERROR]"), 1u);
  EXPECT_EQ(Deliveries().size(), 3u);
  EXPECT_EQ(Seq(), 5);
}

TEST_F(RealTimeLoopTest, FailedSendsAreReportedAndDoNotHoldUpOthers) {
  Add(1);
  Pass();
  auto failing = Join(1, "sam", "msg", PushConn::Mode::Failing);  // stopped itself past its limits
  auto ok = Join(2, "olga", "msg");
  auto closed = Join(3, "carl", "msg");
  closed->Close();
  Add(2);
  Add(3);
  testsupport::LogCapture log;
  testing::internal::CaptureStdout();
  Pass();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(Pushed(*ok), (std::vector<std::int32_t>{2, 3}));
  EXPECT_TRUE(failing->Frames().empty());
  EXPECT_EQ(failing->Sends(), 2);  // tried once per alarm, never twice
  // The push stops nobody: a connection past its limits stopped itself.
  EXPECT_EQ(failing->Stops(), 0);
  EXPECT_EQ(closed->Stops(), 0);
  std::size_t reports = 0;
  for (auto at = out.find("Player SendMsg error !\n"); at != std::string::npos;
       at = out.find("Player SendMsg error !\n", at + 1)) {
    ++reports;
  }
  EXPECT_EQ(reports, 4u) << out;  // two alarms, two failing connections
  EXPECT_EQ(log.Count("[ERROR]"), 0u) << log.Text();
  EXPECT_EQ(Deliveries().size(), 6u);  // recorded for every scanned user
}

TEST_F(RealTimeLoopTest, BatchesArePushedInOrderWhileTheLoopGoesOn) {
  Add(1);
  Pass();
  auto slow = Join(1, "sam", "msg", PushConn::Mode::Gated);
  Add(2);
  Add(3);
  // The loop does not wait for the push of its batch.
  auto pass = std::async(std::launch::async, [&] { loop_->RunPass(); });
  ASSERT_EQ(pass.wait_for(kPushLimit), std::future_status::ready);
  Add(4);
  Add(5);
  pass = std::async(std::launch::async, [&] { loop_->RunPass(); });
  ASSERT_EQ(pass.wait_for(kPushLimit), std::future_status::ready);
  EXPECT_EQ(Seq(), 6);
  EXPECT_EQ(Deliveries().size(), 4u);  // written before any frame went out
  EXPECT_TRUE(slow->Frames().empty());
  slow->Open();
  ASSERT_TRUE(slow->WaitFrames(4));
  loop_->WaitPushed();
  EXPECT_EQ(Pushed(*slow), (std::vector<std::int32_t>{2, 3, 4, 5}));
}

TEST_F(RealTimeLoopTest, ResyncDuringAPassIsNotOverwritten) {
  for (int s = 1; s <= 5; ++s) Add(s);
  Pass();
  auto a = Join(1, "alice", "msg");
  Add(6);
  // Another session holds the table, so the next pass waits inside its query.
  auto locker = tdb_.Open("parseTime=true");
  locker->SetMaxOpenConns(1);
  locker->SetMaxIdleConns(1);
  ASSERT_TRUE(locker->Exec("LOCK TABLES alarm WRITE").ok());
  auto pass = std::async(std::launch::async, [&] { loop_->RunPass(); });
  const auto deadline = std::chrono::steady_clock::now() + kPushLimit;
  for (;;) {
    auto rs = tdb_.db().Raw(
        "SELECT COUNT(*) FROM information_schema.processlist WHERE db = DATABASE() AND id <> CONNECTION_ID() "
        "AND info LIKE 'SELECT%alarm_seq >=%'");
    if (rs.ok() && CellText(rs->rows.at(0).at(0)) != "0") break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(1ms);
  }
  auto resync = std::async(std::launch::async, [&] { m_.UpdateAlarmSeq(2); });
  EXPECT_EQ(resync.wait_for(100ms), std::future_status::timeout);  // waits for the pass
  ASSERT_TRUE(locker->Exec("UNLOCK TABLES").ok());
  ASSERT_EQ(pass.wait_for(kPushLimit), std::future_status::ready);
  ASSERT_EQ(resync.wait_for(kPushLimit), std::future_status::ready);
  EXPECT_EQ(Seq(), 2);
  Pass();
  loop_->WaitPushed();
  EXPECT_EQ(Pushed(*a), (std::vector<std::int32_t>{6, 2, 3, 4, 5, 6}));
}

TEST_F(RealTimeLoopTest, LoopHoldsBackWhileTwoBatchesWaitForThePush) {
  Add(1);
  auto slow = Join(1, "sam", "msg", PushConn::Mode::Gated);
  std::jthread loop([this](std::stop_token st) { core::RealTimeAlarm(m_, st, opt_); });
  auto waitSeq = [this](std::int32_t want) {
    const auto deadline = std::chrono::steady_clock::now() + kPushLimit;
    while (Seq() != want && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    return Seq() == want;
  };
  ASSERT_TRUE(waitSeq(2));
  // Alarm 2: the batch the push holds; 3 and 4: two batches queued behind it.
  for (std::int32_t s = 2; s <= 4; ++s) {
    Add(s);
    ASSERT_TRUE(waitSeq(s + 1)) << "pass did not take alarm " << s;
  }
  Add(5);
  // The loop now waits for room: alarm 5 stays unfound while the push is held.
  std::this_thread::sleep_for(200ms);  // twenty pauses of the loop
  EXPECT_EQ(Seq(), 5);
  slow->Open();
  ASSERT_TRUE(waitSeq(6));
  ASSERT_TRUE(slow->WaitFrames(4));
  loop.request_stop();
  loop.join();
  EXPECT_EQ(Pushed(*slow), (std::vector<std::int32_t>{2, 3, 4, 5}));
}

TEST_F(RealTimeLoopTest, LoopRunsPassesUntilStopped) {
  Add(1);
  auto a = Join(1, "alice", "msg");
  std::jthread loop([this](std::stop_token st) { core::RealTimeAlarm(m_, st, opt_); });
  const auto deadline = std::chrono::steady_clock::now() + kPushLimit;
  while (Seq() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(Seq(), 2);
  Add(2);
  ASSERT_TRUE(a->WaitFrames(1));
  Add(3);
  ASSERT_TRUE(a->WaitFrames(2));
  loop.request_stop();
  loop.join();
  EXPECT_EQ(Pushed(*a), (std::vector<std::int32_t>{2, 3}));
}

}  // namespace
