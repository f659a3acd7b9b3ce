/*
 * Handles a login request. It decodes the body, requires user, key and type, finds the channel
 * manager by connection name and reads the connection's UID property. It then checks the account
 * through service::UserLogin and records the login with the manager. Each refusal goes back as an
 * ackLoginAlarm failure with an empty reqId, but a missing UID stops the connection with no
 * answer.
 */
#include "api/login.h"

#include "core/user_manager.h"
#include "omc/msg.h"
#include "omc/omc_pack.h"
#include "omc/omc_type.h"
#include "service/login.h"
#include "vorl/log.h"

namespace api {
namespace {

constexpr const char* kLoginAck = "ackLoginAlarm";

// Sends the failure reply only; the caller decides whether the connection also stops.
void Refuse(const vorl::ConnPtr& conn, std::string_view desc) {
  (void)conn->SendMsg(omc::AckLoginAlarm, omc::ErrorMsg(kLoginAck, "", desc));
}

}  // namespace

void LoginApi::Handle(vorl::IRequest& request) {
  const vorl::ConnPtr& conn = request.GetConnection();
  omc::MsgBody body;
  body.RawData = std::string(request.GetData());
  if (auto err = body.Decode(); !err.ok()) {
    VLOG_ERROR("inlaid message body {}", err.error().Text());
    return Refuse(conn, "inlaid message body");
  }
  auto user = body.Msg.find("user");
  auto key = body.Msg.find("key");
  auto type = body.Msg.find("type");
  if (user == body.Msg.end() || key == body.Msg.end() || type == body.Msg.end()) {
    VLOG_ERROR("missing parameter of message body");
    return Refuse(conn, "missing parameter of message body");
  }
  core::ChannelManager* m = core::GetManager(conn->GetName());
  if (m == nullptr) {
    VLOG_ERROR("server internal error");
    return Refuse(conn, "server internal error");
  }
  auto uid = conn->GetProperty("UID");
  if (!uid.ok()) {
    VLOG_ERROR("GetProperty UID error {}", uid.error().Text());
    // Without a UID, the manager can neither count failures nor record the user, so the connection
    // is dropped.
    conn->Stop();
    return;
  }
  if (auto err = service::UserLogin(user->second, key->second); !err.ok()) {
    VLOG_ERROR("LoginFail {}", err.error().Text());
    Refuse(conn, "Incorrect username and password");
    // The refusal is sent before the stop, so the client still sees why. LoginFail decides from
    // the UID whether to close, and its error is not used.
    if (auto [close, failErr] = m->LoginFail(*uid); close) conn->Stop();
    return;
  }
  if (auto err = m->LoginSuccess(*uid, user->second, type->second); !err.ok()) {
    VLOG_ERROR("manager:{}", err.error().Text());
    // Manager refusals, such as a repeat login, reach the client with the manager's own text.
    return Refuse(conn, err.error().Text());
  }
  VLOG_INFO("user login loginSuccess,username:{}, type:{}, channel:{}", user->second, type->second, conn->GetName());
  (void)conn->SendMsg(omc::AckLoginAlarm, omc::SuccessMsg(kLoginAck, "", "succ"));
}

}  // namespace api
