#include "service/real_time_alarm.h"

#include <algorithm>

#include "db/mysql.h"
#include "model/alarm.h"
#include "vorl/log.h"

namespace service {

namespace {
constexpr std::int32_t kTop = std::numeric_limits<std::int32_t>::max();
}

base::Result<std::vector<OmcAlarm>> GetRealTimeAlarm(std::string_view neType, std::string_view neId,
                                                     std::int32_t seq, std::int64_t limit) {
  std::vector<model::Alarm> rows;
  auto err = db::Client()
                 .Model<model::Alarm>()
                 .Where("ne_type = ? and ne_id = ? and alarm_seq >= ? and alarm_seq <= ?", neType, neId, seq, kTop)
                 .Order("alarm_seq asc")
                 .Limit(limit)
                 .Find(rows);
  if (!err.ok()) return err.error();
  std::vector<OmcAlarm> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(ConvertAlarm(row));
  return out;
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
