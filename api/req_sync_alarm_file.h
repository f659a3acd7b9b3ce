#pragma once
// Router of alarm-file requests (types 5, 12 and 11 alike): answered as
// type 6 "ackSyncAlarmFile", then, from a task of its own, type 7
// "ackSyncAlarmFileResult" with the archive's path.
#include <cstdint>
#include <string>
#include <string_view>

#include "omc/msg.h"
#include "vorl/iface.h"

namespace api {

class SyncAlarmFileApi final : public vorl::BaseRouter {
 public:
  // For a user logged in with "ftp": checks that the selection finds any
  // alarm of the channel's NE, sends the acknowledgement, then queues the
  // file task on the connection's line (service::FileTasks), which reads
  // the alarms page by page into the file and sends the result. A
  // connection with kMaxPerConnection file tasks running or waiting is
  // answered "too many alarm-file requests" without a selection. The task
  // owns its request copy (keeping the connection alive), FileMeta and
  // cursor. No state; the connection's worker thread.
  void Handle(vorl::IRequest& request) override;
};

// alarmSeq as read for an alarm-file request: a signed decimal
// (ParseSignedDecimal) anywhere in the signed 64-bit range, since it only
// bounds a selection; anything else is 0. Any thread.
std::int64_t ParseFileAlarmSeq(std::string_view text);

// "map[k1:v1 k2:v2]": the pairs in ascending byte order of their keys,
// unquoted. Any thread.
std::string FormatMsgMap(const omc::MsgBody& body);

}  // namespace api
