#pragma once
// Alarm selection for alarm files, and the alarm-file task that writes the
// selected alarms and reports the archive to the client.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "lib/file.h"
#include "orm/time.h"
#include "service/alarm_pages.h"
#include "service/omc_alarm.h"
#include "vorl/iface.h"

namespace service {

// The selections as whole lists (AlarmPages read to the end); see
// service/alarm_pages.h for the rows and their order. The agent itself
// streams the pages into the file instead. Any thread.
//
// GetAlarm picks the selection for an alarm-file request: syncSource
// exactly "0" selects by event time; otherwise alarmSeq >= 1 selects by
// sequence, and anything else by delivery time. Only reads the database;
// logs nothing.
base::Result<std::vector<OmcAlarm>> GetAlarm(std::string_view neType, std::string_view neId,
                                             std::string_view startTime, std::string_view endTime,
                                             std::string_view syncSource, std::int64_t alarmSeq);

// The NE's alarms whose event time lies strictly between the bounds (an
// empty bound: no bound on that side), ascending alarm_seq. Both bounds
// empty: an empty list without asking the database. An unreadable bound
// fails with "startTime invalid" / "endTime invalid" before any statement.
// Any thread.
base::Result<std::vector<OmcAlarm>> GetAlarmOfEventTime(std::string_view neType, std::string_view neId,
                                                        std::string_view startTime, std::string_view endTime);

// The NE's alarms with alarm_seq strictly greater than alarmSeq, ascending.
// Any thread.
base::Result<std::vector<OmcAlarm>> GetAlarmOfAlarmSeq(std::string_view neType, std::string_view neId,
                                                       std::int64_t alarmSeq);

// The alarms whose delivery for the NE was logged in nbi_alarm_log at a
// log_time within the bounds (inclusive), each once, in ascending id.
// Bounds as for GetAlarmOfEventTime. The deliveries are read once, the
// alarms then by id, at most a page of ids (1000 placeholders) per
// statement. Any thread.
base::Result<std::vector<OmcAlarm>> GetAlarmOfLog(std::string_view neType, std::string_view neId,
                                                  std::string_view startTime, std::string_view endTime);

// A time bound "YYYY-MM-DD H:MM:SS" read as UTC: four-digit year, two-digit
// month, day, minute and second, a one- or two-digit hour, one or more
// blanks between date and time, and an optional fraction after the seconds
// ("." or "," and digits; kept to the microsecond). The day must exist in
// that month. Nothing may come before or after. Any thread.
std::optional<orm::Time> ParseTimeBound(std::string_view text);

// The alarm file's bytes: each alarm's JSON (GenAlarm) followed by the
// record trailer 00 00 00 0D 00 00 00 0A. Any thread.
std::string AlarmFileContent(const std::vector<OmcAlarm>& data);

// The next page of the alarms to write; an empty page ends the file.
using PageSource = std::function<base::Result<std::vector<OmcAlarm>>()>;

// The alarm-file task: writes the alarm file page by page, then its archive
// (lib::AlarmFileWriter), prints "meta: &{...}" on standard output, and
// sends
// "ackSyncAlarmFileResult;reqId=<ReqId or 2>;result=succ;fileName=<archive>;resDesc=succ"
// as type 7 on the request's connection. At the first failure (directory,
// file, archive or a page's statement) it writes the one error line
// "alarm file not written: <reason>", leaves no file behind and sends
// nothing; a failed send is ignored. `alive` (when given) is asked before
// each page and before the archive: once the connection has ended, the
// task stops, removes both files and writes the one line
// "connID=<id> has ended: alarm file <name> not finished, removed". The
// caller's thread; the request and meta must be the task's own.
void GenFile(vorl::IRequest& request, lib::FileMeta meta, const PageSource& next,
             const std::function<bool()>& alive = {});
// The same for a list already in hand (one page).
void GenFile(vorl::IRequest& request, lib::FileMeta meta, const std::vector<OmcAlarm>& data);

}  // namespace service
