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
  // For a user logged in with "ftp": selects the channel NE's alarms, sends
  // the acknowledgement and starts a detached task that writes the alarm
  // file and sends the result; the task owns copies of the request, its
  // FileMeta and the alarms, and keeps the connection alive until it ends.
  // No state; the connection's worker thread.
  void Handle(vorl::IRequest& request) override;
};

// alarmSeq as read for an alarm-file request: an optional sign and decimal
// digits within the signed 64-bit range; anything else is 0. Any thread.
std::int64_t ParseFileAlarmSeq(std::string_view text);

// "map[k1:v1 k2:v2]": the pairs in ascending byte order of their keys,
// unquoted. Any thread.
std::string FormatMsgMap(const omc::MsgBody& body);

}  // namespace api
