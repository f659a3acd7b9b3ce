#include "service/real_time_alarm.h"

#include <algorithm>
#include <atomic>

#include "db/mysql.h"
#include "model/alarm.h"
#include "vorl/log.h"

namespace service {

namespace {

constexpr std::int32_t kTop = std::numeric_limits<std::int32_t>::max();

// The index on (ne_type, ne_id, alarm_seq) of the OMC's alarm table.
constexpr const char* kSeqIndex = "idx_alarm_ne_seq";
// Set once the server said that the alarm table has no such index: reads
// then go without the hint, slower but right.
std::atomic<bool> seqIndexMissing{false};

// The alarms after from in (alarm_seq, id) order, at most limit of them
// (negative: no limit). The server must read the index from the cursor on;
// left to itself it often scans the NE's entries from the first one
// (filtering them, cheap in its estimate when the limit is small), so a
// long backlog or a long run of equal numbers would cost every pass time
// under the channel's lock. The disjunct "alarm_seq = seq and id > afterId"
// must be spelt out for the range to start at the cursor's id (the index's
// entries end in the row id).
base::Result<std::vector<model::Alarm>> FindAfter(std::string_view neType, std::string_view neId, AlarmCursor from,
                                                  std::int64_t limit) {
  std::vector<model::Alarm> rows;
  auto read = [&](bool hinted) {
    return db::Client()
        .Model<model::Alarm>()
        .ForceIndex(hinted ? kSeqIndex : "")
        .Where(
            "ne_type = ? and ne_id = ? and alarm_seq >= ? and alarm_seq <= ? and "
            "(alarm_seq > ? or alarm_seq = ? and id > ?)",
            neType, neId, from.seq, kTop, from.seq, from.seq, from.afterId)
        .Order("alarm_seq asc, id asc")
        .Limit(limit)
        .Find(rows);
  };
  const bool hinted = !seqIndexMissing.load(std::memory_order_relaxed);
  auto err = read(hinted);
  if (hinted && !err.ok() && err.error().Text().starts_with("Error 1176 ")) {
    seqIndexMissing.store(true, std::memory_order_relaxed);
    err = read(false);
  }
  if (!err.ok()) return err.error();
  return rows;
}

}  // namespace

base::Result<std::vector<OmcAlarm>> GetRealTimeAlarm(std::string_view neType, std::string_view neId,
                                                     std::int32_t seq, std::int64_t limit) {
  auto rows = FindAfter(neType, neId, AlarmCursor{seq, 0}, limit);
  if (!rows.ok()) return rows.error();
  std::vector<OmcAlarm> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) out.push_back(ConvertAlarm(row));
  return out;
}

base::Result<AlarmBatchRead> ReadAlarmsAfter(std::string_view neType, std::string_view neId, AlarmCursor from,
                                             std::int64_t limit) {
  auto rows = FindAfter(neType, neId, from, limit > 0 ? limit + 1 : -1);
  if (!rows.ok()) return rows.error();
  AlarmBatchRead read;
  read.more = limit > 0 && static_cast<std::int64_t>(rows->size()) > limit;
  // The row beyond the batch, when there is one, only tells whether the
  // batch ends inside a run of equal numbers.
  const auto n = static_cast<std::size_t>(limit);
  const bool endsInRun = read.more && (*rows)[n].AlarmSeq == (*rows)[n - 1].AlarmSeq;
  if (read.more) rows->resize(n);
  read.alarms.reserve(rows->size());
  for (const auto& row : *rows) read.alarms.push_back(ConvertAlarm(row));
  if (endsInRun) {
    // Within the 32-bit range: the query admits no other numbers.
    read.next = AlarmCursor{static_cast<std::int32_t>(rows->back().AlarmSeq), rows->back().Id};
  } else {
    read.next = AlarmCursor{NextAlarmSeq(from.seq, read.alarms), 0};
    if (read.alarms.empty()) read.next = from;
  }
  return read;
}

base::Result<bool> HasAlarmFrom(std::string_view neType, std::string_view neId, std::int32_t seq) {
  std::vector<std::int64_t> ids;
  auto err = db::Client()
                 .Model<model::Alarm>()
                 .Select("id")
                 .Where("ne_type = ? and ne_id = ? and alarm_seq >= ? and alarm_seq <= ?", neType, neId, seq, kTop)
                 .Limit(1)
                 .Find(ids);
  if (!err.ok()) return err.error();
  return !ids.empty();
}

std::int32_t GetLastAlarmSeq(std::string_view neType, std::string_view neId) {
  std::int64_t last = 0;
  auto err = db::Client()
                 .Model<model::Alarm>()
                 .Where("ne_type = ? and ne_id = ? and alarm_seq <= ?", neType, neId, kTop)
                 .Max("alarm_seq", last);
  if (!err.ok()) {
    VLOG_ERROR("db error {}", err.error().Text());
    return 0;
  }
  if (last >= kTop) return kSeqPastEnd;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(last + 1));
}

base::Result<std::vector<AlarmBeyondRange>> FindAlarmsBeyondRange(std::string_view neType, std::string_view neId,
                                                                  std::int64_t afterId, std::int64_t limit) {
  std::vector<model::Alarm> rows;
  auto err = db::Client()
                 .Model<model::Alarm>()
                 .Select("id, alarm_seq")
                 .Where("ne_type = ? and ne_id = ? and alarm_seq > ? and id > ?", neType, neId, kTop, afterId)
                 .Order("id asc")
                 .Limit(limit)
                 .Find(rows);
  if (!err.ok()) return err.error();
  std::vector<AlarmBeyondRange> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back({r.Id, r.AlarmSeq});
  return out;
}

std::int32_t MaxAlarm(std::int32_t cur, const std::vector<OmcAlarm>& list) {
  for (const auto& a : list) cur = std::max(cur, a.AlarmSeq);
  return cur;
}

std::int32_t NextAlarmSeq(std::int32_t seq, const std::vector<OmcAlarm>& batch) {
  if (batch.empty()) return seq;
  const bool beyondRange =
      std::any_of(batch.begin(), batch.end(), [seq](const OmcAlarm& a) { return a.AlarmSeq < seq; });
  const std::int32_t max = MaxAlarm(seq, batch);
  if (beyondRange || max == kTop) return kSeqPastEnd;
  return max + 1;
}

}  // namespace service
