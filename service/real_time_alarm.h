#pragma once
// The queries of the real-time alarm loop and its sequence arithmetic.
//
// Alarm sequence numbers are signed 32-bit. 2147483647 has no successor, so
// the sequence that follows it is written kSeqPastEnd: "everything up to the
// top of the range has been found; nothing further can be numbered". A
// channel holding it queries nothing until a resynchronisation (which admits
// only 1 .. 2147483647) sets a real sequence again.
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "service/omc_alarm.h"

namespace service {

inline constexpr std::int32_t kSeqPastEnd = std::numeric_limits<std::int32_t>::min();

// The alarms of NE (neType, neId) with seq <= alarm_seq <= 2147483647,
// ascending by (alarm_seq, id), each through ConvertAlarm; at most limit of
// them (negative: no limit). A stored number beyond the 32-bit range has no
// alarmSeq to carry, so such rows are left out here (FindAlarmsBeyondRange
// reports them). No row: an empty list. Logs nothing. Any thread.
base::Result<std::vector<OmcAlarm>> GetRealTimeAlarm(std::string_view neType, std::string_view neId,
                                                     std::int32_t seq, std::int64_t limit = -1);

// A position in the NE's alarms ordered by (alarm_seq, id), which is total
// although alarm_seq repeats: the alarms after it are those numbered above
// seq and those numbered seq with a row id above afterId. afterId 0 takes
// every alarm numbered seq (row ids start at 1).
struct AlarmCursor {
  std::int32_t seq = 0;
  std::int64_t afterId = 0;
  bool operator==(const AlarmCursor&) const = default;
};

// One bounded read of the real-time loop.
struct AlarmBatchRead {
  std::vector<OmcAlarm> alarms;  // ascending by (alarm_seq, id)
  AlarmCursor next;              // where the following read resumes
  bool more = false;             // further alarms were stored already
};

// At most limit alarms (limit not above 0: all) of NE (neType, neId) after
// from, within the 32-bit range, each through ConvertAlarm. One statement,
// which the index (ne_type, ne_id, alarm_seq) serves as a range read from
// the cursor on (InnoDB's entries end in the row id), stopping after
// limit + 1 rows: the extra row only tells whether more follow and whether
// the batch ends inside a run of equal numbers. next: from when nothing was
// found; the last alarm's (seq, id) when the batch ends inside a run; else
// NextAlarmSeq with afterId 0, so that an alarm stored later under the last
// number read is not taken, as with unique numbers. Logs nothing. Any
// thread.
base::Result<AlarmBatchRead> ReadAlarmsAfter(std::string_view neType, std::string_view neId, AlarmCursor from,
                                             std::int64_t limit);

// Whether NE (neType, neId) holds an alarm that GetRealTimeAlarm from seq
// would return, reading one id at most. Any thread.
base::Result<bool> HasAlarmFrom(std::string_view neType, std::string_view neId, std::int32_t seq);

// The start of delivery for an NE: its highest stored alarm_seq within the
// 32-bit range plus 1 (kSeqPastEnd when that is 2147483647), read as
// MAX(alarm_seq) so that the index (ne_type, ne_id, alarm_seq) answers it.
// On a failed read or no such alarm logs "db error <err>" at error level
// and returns 0. Any thread.
std::int32_t GetLastAlarmSeq(std::string_view neType, std::string_view neId);

// A stored alarm whose sequence number lies beyond the 32-bit range.
struct AlarmBeyondRange {
  std::int64_t id = 0;
  std::int64_t seq = 0;
};

// The NE's alarms with alarm_seq above 2147483647 and a row id above
// afterId, by ascending id, at most limit of them. Logs nothing. Any thread.
base::Result<std::vector<AlarmBeyondRange>> FindAlarmsBeyondRange(std::string_view neType, std::string_view neId,
                                                                  std::int64_t afterId, std::int64_t limit);

// The greatest of cur and the list's AlarmSeq values (signed). Any thread.
std::int32_t MaxAlarm(std::int32_t cur, const std::vector<OmcAlarm>& list);

// The sequence to ask for after a pass that queried from seq (not 0, not
// kSeqPastEnd) and found batch: seq for an empty batch, else
// MaxAlarm(seq, batch) + 1, or kSeqPastEnd when that maximum is 2147483647
// or the batch holds a stored number beyond the 32-bit range (its converted
// value then lies below seq). Any thread.
std::int32_t NextAlarmSeq(std::int32_t seq, const std::vector<OmcAlarm>& batch);

}  // namespace service
