/*
 * Builds acknowledgement bodies by filling a MsgBody in a fixed key order and packing it; ErrorMsg
 * and SuccessMsg differ only in the result and resDesc they pass.
 */
#include "omc/omc_pack.h"

#include "omc/msg.h"

namespace omc {
namespace {

std::string Ack(std::string_view msgType, std::string_view reqID, std::string_view result,
                std::string_view desc) {
  MsgBody body;
  body.MsgName = std::string(msgType);
  auto add = [&body](std::string key, std::string_view value) {
    body.Msg[key] = std::string(value);
    body.Keys.push_back(std::move(key));
  };
  // Ack("T", "", "fail", "x") gives "T;result=fail;resDesc=x", with no reqId key.
  if (!reqID.empty()) add("reqId", reqID);
  add("result", result);
  add("resDesc", desc);
  body.Pack();
  return std::move(body.RawData);
}

}  // namespace

std::string ErrorMsg(std::string_view msgType, std::string_view reqID, std::string_view desc) {
  return Ack(msgType, reqID, "fail", desc);
}

std::string SuccessMsg(std::string_view msgType, std::string_view reqID, std::string_view /*desc*/) {
  return Ack(msgType, reqID, "succ", "succ");
}

}  // namespace omc
