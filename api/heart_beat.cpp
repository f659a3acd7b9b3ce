/*
 * Answers a heartbeat by decoding the body and echoing its reqId in an ackHeartBeat reply. If the
 * body fails to decode or lacks reqId, the reply is a failure with an empty reqId instead.
 */
#include "api/heart_beat.h"

#include "omc/msg.h"
#include "omc/omc_pack.h"
#include "omc/omc_type.h"
#include "vorl/log.h"

namespace api {

void HeartBeatApi::Handle(vorl::IRequest& request) {
  constexpr const char* kName = "ackHeartBeat";
  const vorl::ConnPtr& conn = request.GetConnection();
  omc::MsgBody body;
  body.RawData = std::string(request.GetData());
  if (auto err = body.Decode(); !err.ok()) {
    VLOG_ERROR("inlaid message body {}", err.error().Text());
    (void)conn->SendMsg(omc::AckHeartBeat, omc::ErrorMsg(kName, "", "inlaid message body"));
    return;
  }
  // Only the presence of reqId is required; its text is echoed as received.
  auto it = body.Msg.find("reqId");
  if (it == body.Msg.end()) {
    VLOG_ERROR("missing parameter of message body");
    (void)conn->SendMsg(omc::AckHeartBeat, omc::ErrorMsg(kName, "", "missing parameter of message body"));
    return;
  }
  omc::MsgBody ack;
  ack.MsgName = kName;
  ack.Msg["reqId"] = it->second;
  ack.Keys = {"reqId"};
  (void)ack.Pack();
  (void)conn->SendMsg(omc::AckHeartBeat, ack.RawData);
}

}  // namespace api
