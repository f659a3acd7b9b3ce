/*
 * Handles resynchronisation requests. It decodes a body that must hold reqId and alarmSeq, finds
 * the channel manager and the user behind the request's UID, and goes on only for a logged-in
 * "msg" user. It then parses alarmSeq and checks that the channel's NE has an alarm from that
 * sequence on. On success it moves the channel's alarm sequence and acknowledges; every refusal
 * after decoding echoes reqId.
 */
#include "api/req_sync_alarm.h"

#include <limits>

#include "api/alarm_seq.h"
#include "core/user_manager.h"
#include "core/utils.h"
#include "omc/omc_pack.h"
#include "omc/omc_type.h"
#include "service/real_time_alarm.h"
#include "vorl/log.h"

namespace api {

std::optional<std::int32_t> ParseAlarmSeq(std::string_view text) {
  const std::optional<std::int64_t> n = ParseSignedDecimal(text);
  // "0" and "-3" fall below 1, and "2147483648" parses as 64-bit but exceeds the 32-bit maximum,
  // so all three are refused.
  if (!n || *n < 1 || *n > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(*n);
}

void SyncAlarmApi::Handle(vorl::IRequest& request) {
  constexpr const char* kName = "ackSyncAlarmMsg";
  const vorl::ConnPtr& conn = request.GetConnection();
  auto body = core::APIDecode(request, {"reqId", "alarmSeq"});
  if (!body.ok()) {
    VLOG_ERROR("inlaid message body {}", body.error().Text());
    (void)conn->SendMsg(omc::AckSyncAlarmMsg, omc::ErrorMsg(kName, "", body.error().Text()));
    return;
  }
  // reqId refers into body, which lives until Handle returns, so the refuse lambda can use it
  // throughout.
  const std::string& reqId = body->Msg["reqId"];
  auto refuse = [&](std::string_view desc) {
    (void)conn->SendMsg(omc::AckSyncAlarmMsg, omc::ErrorMsg(kName, reqId, desc));
  };
  core::ChannelManager* m = core::GetManager(conn->GetName());
  if (m == nullptr) {
    VLOG_ERROR("server internal error");
    return refuse("server internal error");
  }
  auto user = m->GetUserByPID(body->UID);
  if (!user || !user->LoginState || user->AlarmType != "msg") {
    VLOG_ERROR("no permissions ");
    return refuse("no permissions");
  }
  auto seq = ParseAlarmSeq(body->Msg["alarmSeq"]);
  if (!seq) {
    VLOG_ERROR("invalid parameter of message body");
    return refuse("invalid parameter of message body");
  }
  auto [ne, bindErr] = core::ConvertBindFlag(m->BindFlag);
  (void)bindErr;  // an invalid flag queries with empty texts
  // Only whether one exists matters: no need to read them all.
  auto found = service::HasAlarmFrom(ne.NeType, ne.NeId, *seq);
  // A failed query gets the same answer as an absent sequence.
  if (!found.ok() || !*found) return refuse("alarm seq does not exist");
  // The sequence changes only after every check has passed; a refused request leaves it unchanged.
  m->UpdateAlarmSeq(*seq);
  (void)conn->SendMsg(omc::AckSyncAlarmMsg, omc::SuccessMsg(kName, reqId, "succ"));
}

}  // namespace api
