#include "core/delivery_records.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <span>
#include <thread>
#include <utility>

#include "db/mysql.h"
#include "model/nbi_alarm_log.h"
#include "orm/time.h"
#include "vorl/log.h"

namespace core {
namespace {

using Records = std::span<const model::NbiAlarmLog>;

// Writes groups for one call; the thread that called WriteDeliveryRecords.
class GroupWriter {
 public:
  GroupWriter(orm::DB& db, std::stop_token stop, const DeliveryWriteOptions& opt, DeliveryWriteResult& res)
      : db_(db), stop_(std::move(stop)), opt_(opt), res_(res) {}

  // Writes recs whole; when the server refuses them, one by one. Returns
  // false once stop has come (what is not written then is dropped).
  bool Write(Records recs) {
    bool maybeApplied = false;  // a try broke off after sending
    // Every try is made even after a stop request, so that a process that
    // ends loses only what the database cannot take at that moment.
    for (;;) {
      if (maybeApplied) {
        // A multi-row INSERT lands whole or not at all: its first row tells.
        auto found = Landed(recs.front());
        if (!found.ok()) {
          if (!WaitForServer(found.error())) return Stopped();
          continue;
        }
        if (*found) return Written(recs.size());
        maybeApplied = false;
      }
      const orm::WriteOutcome out = db_.CreateMany(recs);
      switch (out.fate) {
        case orm::WriteFate::kApplied:
          return Written(recs.size());
        case orm::WriteFate::kRefused:
          if (recs.size() == 1) {
            ++res_.refused;  // the database layer has reported it
            return true;
          }
          for (std::size_t i = 0; i < recs.size(); ++i) {
            if (!Write(recs.subspan(i, 1))) return false;
          }
          return true;
        case orm::WriteFate::kUnknown:
          maybeApplied = true;
          [[fallthrough]];
        case orm::WriteFate::kUnreached:
          if (!WaitForServer(out.err.error())) return Stopped();
          break;
      }
    }
  }

 private:
  bool Written(std::size_t n) {
    res_.written += static_cast<std::int64_t>(n);
    if (waited_) {
      VLOG_INFO("delivery records written again after the database came back");
      waited_ = false;
    }
    return true;
  }
  bool Stopped() {
    res_.stopped = true;
    return false;
  }

  // Whether rec is in the table already: all of its fields but the event
  // time and the id, found through the (ne_type, ne_id, log_time) index.
  base::Result<bool> Landed(const model::NbiAlarmLog& rec) {
    auto rs = db_.Raw(
        "SELECT COUNT(*) FROM `nbi_alarm_log` WHERE ne_type = ? AND ne_id = ? AND log_time = ? AND a_id = ? AND "
        "op_user = ? AND src_ip = ? AND alarm_seq = ? AND alarm_id = ?",
        {rec.NeType, rec.NeId, rec.LogTime, rec.AId, rec.OpUser, rec.SrcIp, rec.AlarmSeq, rec.AlarmId});
    if (!rs.ok()) return rs.error();
    std::int64_t n = 0;
    if (!rs->rows.empty() && !rs->rows[0].empty()) {
      if (auto err = orm::ConvertCell(rs->rows[0][0], rs->loc, n); !err.ok()) return err.error();
    }
    return n > 0;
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
  std::mutex mu_;  // only for the stop-aware pause
  std::condition_variable_any cv_;
};

}  // namespace

namespace {

// Builds and writes the records at positions [from, to) of the pass
// (position p: alarm p / receivers, receiver p % receivers), group by group,
// so that one group at a time is held.
DeliveryWriteResult WriteRange(const std::vector<service::OmcAlarm>& batch, const std::vector<Receiver>& receivers,
                               std::size_t from, std::size_t to, std::stop_token stop, const DeliveryWriteOptions& opt) {
  DeliveryWriteResult res;
  GroupWriter writer(db::Client(), std::move(stop), opt, res);
  const std::size_t groupRows = std::max<std::size_t>(opt.groupRows, 1);
  std::vector<model::NbiAlarmLog> group;
  group.reserve(std::min(groupRows, to - from));
  for (std::size_t k = from; k < to; k += group.size()) {
    group.clear();
    // Whole seconds: the column keeps no fraction, and a group whose
    // outcome was lost is looked up by this value.
    const orm::Time logTime = orm::Time::FromUnix(orm::Time::Now().Unix());
    for (std::size_t p = k; p < to && group.size() < groupRows; ++p) {
      const service::OmcAlarm& alarm = batch[p / receivers.size()];
      const Receiver& r = receivers[p % receivers.size()];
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
      group.push_back(std::move(rec));
    }
    if (!writer.Write(group)) break;
  }
  return res;
}

}  // namespace

DeliveryWriteResult WriteDeliveryRecords(const std::vector<service::OmcAlarm>& batch,
                                         const std::vector<Receiver>& receivers, std::stop_token stop,
                                         const DeliveryWriteOptions& opt) {
  if (batch.empty() || receivers.empty()) return {};
  const std::size_t total = batch.size() * receivers.size();
  const std::size_t groupRows = std::max<std::size_t>(opt.groupRows, 1);
  const std::size_t groups = (total + groupRows - 1) / groupRows;
  const std::size_t writers = std::min<std::size_t>(static_cast<std::size_t>(std::max(opt.writers, 1)), groups);
  // Runs of whole groups, as even as they come.
  std::vector<DeliveryWriteResult> results(writers);
  auto bounds = [&](std::size_t w) { return std::min(total, (groups * w / writers) * groupRows); };
  {
    std::vector<std::jthread> threads;  // joined when the block ends
    for (std::size_t w = 1; w < writers; ++w) {
      threads.emplace_back([&, w] {
        try {
          results[w] = WriteRange(batch, receivers, bounds(w), bounds(w + 1), stop, opt);
        } catch (const std::exception& e) {
          // An exception may not leave a thread: it would end the process.
          VLOG_ERROR("delivery records not written: {}", e.what());
        }
      });
    }
    results[0] = WriteRange(batch, receivers, 0, bounds(1), stop, opt);
  }
  DeliveryWriteResult res;
  for (const auto& r : results) {
    res.written += r.written;
    res.refused += r.refused;
    res.stopped = res.stopped || r.stopped;
  }
  return res;
}

}  // namespace core
