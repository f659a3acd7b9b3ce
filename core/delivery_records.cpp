#include "core/delivery_records.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <span>
#include <utility>

#include "db/mysql.h"
#include "orm/time.h"
#include "vorl/log.h"

namespace core {
namespace {

using Records = std::span<const model::NbiAlarmLog>;

// How a group's write ended: every record settled (written or refused one
// by one), the server declined the records from `settled` on, or stop came.
enum class GroupEnd { kDone, kDeclined, kStopped };

struct GroupResult {
  GroupEnd end = GroupEnd::kDone;
  std::size_t settled = 0;  // leading records written or refused
  std::string cause;        // the server's refusal, with kDeclined
};

// Poll of the process list while a lost statement ends.
constexpr std::chrono::milliseconds kLostStatementPoll{20};

std::int64_t ToInt(const orm::RowSet& rs) {
  std::int64_t n = 0;
  if (!rs.rows.empty() && !rs.rows[0].empty()) (void)orm::ConvertCell(rs.rows[0][0], rs.loc, n);
  return n;
}

// Memory a held record costs, roughly: the record and its texts.
std::size_t RecordBytes(const model::NbiAlarmLog& r) {
  return sizeof r + r.OpUser.size() + r.SrcIp.size() + r.NeType.size() + r.NeId.size() + r.AlarmId.size();
}

// Writes groups for one thread: the caller of DeliveryRecords::Write, one
// of its writer threads, or the backlog's thread.
class GroupWriter {
 public:
  GroupWriter(orm::DB& db, std::stop_token stop, const DeliveryWriteOptions& opt, DeliveryWriteResult& res)
      : db_(db), stop_(std::move(stop)), opt_(opt), res_(res) {}

  // The refusal is already in the log: the database layer need not report
  // each try that the server declines again (one a pause, whole groups).
  void QuietDeclines() { quietDeclines_ = true; }

  // Writes recs whole; when the server refuses their values, one by one.
  // Every try is made even after a stop request, so that a process that
  // ends loses only what the database cannot take at that moment.
  GroupResult Write(Records recs) {
    // The table's highest id before the group was first sent: any copy of
    // the group that landed has a higher one, an identical older row not.
    std::optional<std::int64_t> floor;
    std::optional<unsigned long> lost;  // server id of a connection whose outcome was lost
    for (;;) {
      if (lost) {
        // Only once the lost statement is certainly over does the table tell
        // whether it landed; a multi-row INSERT lands whole or not at all,
        // so its first row tells.
        if (auto ended = EndStatement(*lost); !ended.ok()) {
          if (!Settling(ended.error())) return Stopped();
          continue;
        }
        auto found = Landed(recs.front(), *floor);
        if (!found.ok()) {
          if (!Settling(found.error())) return Stopped();
          continue;
        }
        if (*found) return Written(recs.size());
        lost.reset();
      }
      if (!floor) {
        auto max = db_.Raw("SELECT COALESCE(MAX(id), 0) FROM `nbi_alarm_log`");
        if (!max.ok()) {
          if (auto r = Trouble(max.error())) return *r;
          continue;
        }
        floor = ToInt(*max);
      }
      const orm::WriteOutcome out =
          db_.CreateMany(recs, quietDeclines_ ? orm::DeclinedReport::kQuiet : orm::DeclinedReport::kShown);
      switch (out.fate) {
        case orm::WriteFate::kApplied:
          return Written(recs.size());
        case orm::WriteFate::kRefused:
          if (recs.size() == 1) {
            ++res_.refused;  // the database layer has reported it
            return {GroupEnd::kDone, 1, {}};
          }
          for (std::size_t i = 0; i < recs.size(); ++i) {
            GroupResult one = Write(recs.subspan(i, 1));
            if (one.end != GroupEnd::kDone) return {one.end, i, std::move(one.cause)};
          }
          return {GroupEnd::kDone, recs.size(), {}};
        case orm::WriteFate::kDeclined:
          return {GroupEnd::kDeclined, 0, out.err.error().Text()};
        case orm::WriteFate::kUnknown:
          VLOG_ERROR("delivery records: the outcome of a group of {} was lost with its connection ({}); ending its "
                     "statement on the server (connection id {}) before looking for it",
                     recs.size(), out.err.error().Text(), out.conn_id);
          lost = out.conn_id;
          break;
        case orm::WriteFate::kUnreached:
          if (!WaitForServer(out.err.error())) return Stopped();
          break;
      }
    }
  }

 private:
  GroupResult Written(std::size_t n) {
    res_.written += static_cast<std::int64_t>(n);
    if (waited_) {
      VLOG_INFO("delivery records written again after the database came back");
      waited_ = false;
    }
    return {GroupEnd::kDone, n, {}};
  }
  GroupResult Stopped() {
    res_.stopped = true;
    return {GroupEnd::kStopped, 0, {}};
  }

  // A statement of the writer's own failed: while the server answers it
  // declines (returned, for the backlog), else wait for it (nullopt to try
  // again, or stop).
  std::optional<GroupResult> Trouble(const base::Error& err) {
    if (db_.Ping().ok()) return GroupResult{GroupEnd::kDeclined, 0, err.Text()};
    if (!WaitForServer(err)) return Stopped();
    return std::nullopt;
  }

  // The lost group's outcome could not be made certain yet: this writer
  // keeps it (handing the group on could send it while the first copy may
  // still commit) and tries again after a pause, or after the server came
  // back. False when stop comes first.
  bool Settling(const base::Error& err) {
    if (!db_.Ping().ok()) return WaitForServer(err);
    std::unique_lock lock(mu_);
    return !cv_.wait_for(lock, stop_, opt_.retryPause, [] { return false; }) && !stop_.stop_requested();
  }

  // Ends the statement that connection id may still be running (the lost
  // one: an INSERT into nbi_alarm_log; nothing else is touched) and waits
  // until it is gone, killing it again every opt.lostStatementWait. A kill
  // makes a statement that waits on a lock give up at once; one that is
  // committing finishes first. Either way its outcome is fixed when it is
  // gone. An error when the server cannot be asked.
  base::Status EndStatement(unsigned long id) {
    auto running = [&] {
      return db_.Raw(
          "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = ? AND INFO LIKE 'INSERT INTO "
          "`nbi_alarm_log`%'",
          {static_cast<std::int64_t>(id)});
    };
    bool slowNoted = false;
    for (;;) {
      auto still = running();
      if (!still.ok()) return still.error();
      if (ToInt(*still) == 0) return base::Status();
      // An unknown id (1094) means it ended meanwhile; the poll tells.
      (void)db_.Exec(fmt::format("KILL QUERY {}", id));
      const auto until = std::chrono::steady_clock::now() + opt_.lostStatementWait;
      while (std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(kLostStatementPoll);
        still = running();
        if (!still.ok()) return still.error();
        if (ToInt(*still) == 0) return base::Status();
      }
      if (!slowNoted) {
        VLOG_ERROR("delivery records: the lost statement of connection id {} still runs {} ms after it was killed; "
                   "waiting for it before the group is looked up",
                   id, opt_.lostStatementWait.count());
        slowNoted = true;
      }
    }
  }

  // Whether rec was written by the group sent after floor was read: all of
  // its fields but the event time, among the rows newer than floor.
  base::Result<bool> Landed(const model::NbiAlarmLog& rec, std::int64_t floor) {
    auto rs = db_.Raw(
        "SELECT COUNT(*) FROM `nbi_alarm_log` WHERE id > ? AND ne_type = ? AND ne_id = ? AND log_time = ? AND "
        "a_id = ? AND op_user = ? AND src_ip = ? AND alarm_seq = ? AND alarm_id = ?",
        {floor, rec.NeType, rec.NeId, rec.LogTime, rec.AId, rec.OpUser, rec.SrcIp, rec.AlarmSeq, rec.AlarmId});
    if (!rs.ok()) return rs.error();
    return ToInt(*rs) > 0;
  }

  // Pauses, then again while the server does not answer; false when stop
  // comes first. The check is a ping, so an outage does not fill the
  // report with one failed INSERT per pause.
  bool WaitForServer(const base::Error& why) {
    if (!waited_) {
      VLOG_ERROR("delivery records kept while the database is unreachable ({}); retrying every {} ms", why.Text(),
                 opt_.retryPause.count());
      waited_ = true;
    }
    do {
      std::unique_lock lock(mu_);
      if (cv_.wait_for(lock, stop_, opt_.retryPause, [] { return false; })) return false;
      if (stop_.stop_requested()) return false;
    } while (!db_.Ping().ok());
    return true;
  }

  orm::DB& db_;
  std::stop_token stop_;
  const DeliveryWriteOptions& opt_;
  DeliveryWriteResult& res_;
  bool waited_ = false;
  bool quietDeclines_ = false;
  std::mutex mu_;  // only for the stop-aware pause
  std::condition_variable_any cv_;
};

// The records at positions [from, to) of a pass (position p: alarm
// p / receivers, receiver p % receivers), built group by group.
class RecordMaker {
 public:
  RecordMaker(const std::vector<service::OmcAlarm>& batch, const std::vector<Receiver>& receivers, std::size_t from,
              std::size_t to)
      : batch_(batch), receivers_(receivers), next_(from), to_(to) {}

  bool Done() const { return next_ >= to_; }
  // Up to rows records after the last ones made, appended to out.
  void Next(std::size_t rows, std::vector<model::NbiAlarmLog>& out) {
    // Whole seconds: the column keeps no fraction, and a group whose
    // outcome was lost is looked up by this value.
    const orm::Time logTime = orm::Time::FromUnix(orm::Time::Now().Unix());
    for (std::size_t n = 0; n < rows && next_ < to_; ++n, ++next_) {
      const service::OmcAlarm& alarm = batch_[next_ / receivers_.size()];
      const Receiver& r = receivers_[next_ % receivers_.size()];
      model::NbiAlarmLog rec;
      rec.AId = alarm.AId;
      rec.OpUser = r.name;
      rec.SrcIp = r.addr;
      rec.NeType = alarm.NeType;
      rec.NeId = alarm.NeUID;
      rec.AlarmSeq = alarm.AlarmSeq;
      rec.AlarmId = alarm.AlarmId;
      // The event time text was written from the stored value; it is recorded as a UTC reading.
      auto event = orm::Time::ParseUTC(alarm.EventTime);
      rec.EventTime = event.ok() ? *event : orm::Time();
      rec.LogTime = logTime;
      out.push_back(std::move(rec));
    }
  }
  // Everything not made yet.
  std::vector<model::NbiAlarmLog> Rest() {
    std::vector<model::NbiAlarmLog> out;
    out.reserve(to_ - next_);
    Next(to_ - next_, out);
    return out;
  }

 private:
  const std::vector<service::OmcAlarm>& batch_;
  const std::vector<Receiver>& receivers_;
  std::size_t next_;
  std::size_t to_;
};

// Writes the records at positions [from, to) of the pass group by group, so
// that one group at a time is held; when the server declines, the rest of
// the range goes to the backlog.
DeliveryWriteResult WriteRange(const std::vector<service::OmcAlarm>& batch, const std::vector<Receiver>& receivers,
                               std::size_t from, std::size_t to, std::stop_token stop, const DeliveryWriteOptions& opt,
                               detail::DeliveryBacklog& backlog) {
  DeliveryWriteResult res;
  GroupWriter writer(db::Client(), std::move(stop), opt, res);
  const std::size_t groupRows = std::max<std::size_t>(opt.groupRows, 1);
  RecordMaker maker(batch, receivers, from, to);
  std::vector<model::NbiAlarmLog> group;
  group.reserve(std::min(groupRows, to - from));
  while (!maker.Done()) {
    group.clear();
    maker.Next(groupRows, group);
    GroupResult r = writer.Write(group);
    if (r.end == GroupEnd::kStopped) break;
    if (r.end == GroupEnd::kDeclined) {
      group.erase(group.begin(), group.begin() + static_cast<std::ptrdiff_t>(r.settled));
      auto rest = maker.Rest();
      group.insert(group.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
      const std::size_t n = group.size();
      const std::size_t dropped = backlog.Add(std::move(group), r.cause);
      res.held += static_cast<std::int64_t>(n - dropped);
      res.dropped += static_cast<std::int64_t>(dropped);
      break;
    }
  }
  return res;
}

}  // namespace

namespace detail {

DeliveryBacklog::DeliveryBacklog(const DeliveryWriteOptions& opt)
    : opt_(opt), thread_([this](std::stop_token stop) { Run(std::move(stop)); }) {}

DeliveryBacklog::~DeliveryBacklog() {
  thread_.request_stop();
  thread_.join();
  if (rows_ > 0) {
    VLOG_ERROR("{} delivery records dropped: the writer stops while the database still refuses them ({})", rows_,
               cause_);
  }
}

bool DeliveryBacklog::Busy() const {
  std::lock_guard lock(mu_);
  return writing_ || !groups_.empty();
}

void DeliveryBacklog::NoteRefusal(const std::string& cause) {
  if (refusing_) return;
  refusing_ = true;
  cause_ = cause;
  VLOG_ERROR("delivery records held back: the database refuses to write them ({}); up to {} rows or {} bytes are "
             "kept and written in order once it takes them, retrying every {} ms",
             cause, opt_.backlogRows, opt_.backlogBytes, opt_.retryPause.count());
}

std::size_t DeliveryBacklog::Add(std::vector<model::NbiAlarmLog> recs, const std::string& cause) {
  std::size_t dropped = 0;
  {
    std::lock_guard lock(mu_);
    if (!cause.empty()) NoteRefusal(cause);
    std::size_t keep = 0;
    std::size_t bytes = 0;
    for (; keep < recs.size(); ++keep) {
      const std::size_t b = RecordBytes(recs[keep]);
      if (rows_ + keep + 1 > opt_.backlogRows || bytes_ + bytes + b > opt_.backlogBytes) break;
      bytes += b;
    }
    dropped = recs.size() - keep;
    recs.resize(keep);
    if (keep > 0) {
      rows_ += keep;
      bytes_ += bytes;
      // Held as groups of the usual size, so that each try is one INSERT.
      const std::size_t groupRows = std::max<std::size_t>(opt_.groupRows, 1);
      for (std::size_t i = 0; i < recs.size(); i += groupRows) {
        const auto first = recs.begin() + static_cast<std::ptrdiff_t>(i);
        const auto last = recs.begin() + static_cast<std::ptrdiff_t>(std::min(recs.size(), i + groupRows));
        groups_.emplace_back(std::make_move_iterator(first), std::make_move_iterator(last));
      }
    }
  }
  cv_.notify_all();
  return dropped;
}

bool DeliveryBacklog::WaitDrained(std::stop_token stop) {
  std::unique_lock lock(mu_);
  return cv_.wait(lock, stop, [this] { return !writing_ && groups_.empty(); });
}

std::int64_t DeliveryBacklog::Written() const {
  std::lock_guard lock(mu_);
  return written_;
}

std::int64_t DeliveryBacklog::Refused() const {
  std::lock_guard lock(mu_);
  return refused_;
}

std::string DeliveryBacklog::Cause() const {
  std::lock_guard lock(mu_);
  return cause_;
}

std::size_t DeliveryBacklog::HeldRows() const {
  std::lock_guard lock(mu_);
  return rows_;
}

void DeliveryBacklog::Run(std::stop_token stop) {
  std::unique_lock lock(mu_);
  for (;;) {
    if (!cv_.wait(lock, stop, [this] { return !groups_.empty(); })) return;
    std::vector<model::NbiAlarmLog> group = std::move(groups_.front());
    groups_.pop_front();
    writing_ = true;
    const bool named = refusing_;
    lock.unlock();
    DeliveryWriteResult res;
    GroupResult r;
    try {
      GroupWriter writer(db::Client(), stop, opt_, res);
      if (named) writer.QuietDeclines();
      r = writer.Write(group);
    } catch (const std::exception& e) {
      // An exception may not leave a thread; the group is tried again.
      r = {GroupEnd::kDeclined, 0, e.what()};
    }
    lock.lock();
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < r.settled; ++i) bytes += RecordBytes(group[i]);
    rows_ -= r.settled;
    bytes_ -= bytes;
    written_ += res.written;
    refused_ += res.refused;
    if (res.written > 0 && refusing_) {
      VLOG_INFO("delivery records written again: the database takes them again after refusing them ({}); {} rows "
                "still held",
                cause_, rows_);
      refusing_ = false;
    }
    if (r.end != GroupEnd::kDone) {
      group.erase(group.begin(), group.begin() + static_cast<std::ptrdiff_t>(r.settled));
      groups_.push_front(std::move(group));
    }
    writing_ = false;
    cv_.notify_all();
    if (r.end == GroupEnd::kStopped) return;
    if (r.end == GroupEnd::kDeclined) {
      NoteRefusal(r.cause);
      // The pace of tries while the server declines; ends early on stop.
      if (cv_.wait_for(lock, stop, opt_.retryPause, [] { return false; })) return;
      if (stop.stop_requested()) return;
    }
  }
}

}  // namespace detail

DeliveryRecords::DeliveryRecords(DeliveryWriteOptions opt) : opt_(opt), backlog_(opt_) {}

DeliveryRecords::~DeliveryRecords() = default;

DeliveryWriteResult DeliveryRecords::Write(const std::vector<service::OmcAlarm>& batch,
                                           const std::vector<Receiver>& receivers, std::stop_token stop) {
  DeliveryWriteResult res;
  if (batch.empty() || receivers.empty()) return res;
  const std::size_t total = batch.size() * receivers.size();
  if (backlog_.Busy()) {
    // Behind the held records, so that the table gets them in order.
    RecordMaker maker(batch, receivers, 0, total);
    const std::size_t dropped = backlog_.Add(maker.Rest(), {});
    res.held = static_cast<std::int64_t>(total - dropped);
    res.dropped = static_cast<std::int64_t>(dropped);
  } else {
    const std::size_t groupRows = std::max<std::size_t>(opt_.groupRows, 1);
    const std::size_t groups = (total + groupRows - 1) / groupRows;
    const std::size_t writers = std::min<std::size_t>(static_cast<std::size_t>(std::max(opt_.writers, 1)), groups);
    // Runs of whole groups, as even as they come.
    std::vector<DeliveryWriteResult> results(writers);
    auto bounds = [&](std::size_t w) { return std::min(total, (groups * w / writers) * groupRows); };
    {
      std::vector<std::jthread> threads;  // joined when the block ends
      for (std::size_t w = 1; w < writers; ++w) {
        threads.emplace_back([&, w] {
          try {
            results[w] = WriteRange(batch, receivers, bounds(w), bounds(w + 1), stop, opt_, backlog_);
          } catch (const std::exception& e) {
            // An exception may not leave a thread: it would end the process.
            VLOG_ERROR("delivery records not written: {}", e.what());
          }
        });
      }
      results[0] = WriteRange(batch, receivers, 0, bounds(1), stop, opt_, backlog_);
    }
    for (const auto& r : results) {
      res.written += r.written;
      res.refused += r.refused;
      res.held += r.held;
      res.dropped += r.dropped;
      res.stopped = res.stopped || r.stopped;
    }
  }
  if (res.dropped > 0) {
    VLOG_ERROR("{} delivery records dropped: the backlog of records the database refuses ({}) is full ({} rows or "
               "{} bytes at most)",
               res.dropped, backlog_.Cause(), opt_.backlogRows, opt_.backlogBytes);
  }
  return res;
}

DeliveryWriteResult WriteDeliveryRecords(const std::vector<service::OmcAlarm>& batch,
                                         const std::vector<Receiver>& receivers, std::stop_token stop,
                                         const DeliveryWriteOptions& opt) {
  DeliveryRecords records(opt);
  DeliveryWriteResult res = records.Write(batch, receivers, stop);
  if (res.held > 0) {
    if (!records.WaitDrained(stop)) res.stopped = true;
    res.written += records.WrittenLater();
    res.refused += records.RefusedLater();
  }
  return res;
}

}  // namespace core
