#include "api/req_sync_alarm_file.h"

#include <charconv>
#include <cstdio>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "conf/conf.h"
#include "core/user_manager.h"
#include "core/utils.h"
#include "lib/file.h"
#include "omc/omc_pack.h"
#include "omc/omc_type.h"
#include "orm/time.h"
#include "service/sysn_alarm_file.h"
#include "vorl/log.h"

namespace api {
namespace {

constexpr const char* kName = "ackSyncAlarmFile";

// The task's own copy of the request: the connection (kept alive through
// its shared_ptr) and the message.
class OwnedRequest final : public vorl::IRequest {
 public:
  OwnedRequest(vorl::ConnPtr conn, vorl::Message msg) : conn_(std::move(conn)), msg_(std::move(msg)) {}
  const vorl::ConnPtr& GetConnection() const override { return conn_; }
  vorl::Message& GetMessage() override { return msg_; }

 private:
  vorl::ConnPtr conn_;
  vorl::Message msg_;
};

std::string Value(const omc::MsgBody& body, const std::string& key) {
  auto it = body.Msg.find(key);
  return it == body.Msg.end() ? std::string() : it->second;
}

}  // namespace

std::int64_t ParseFileAlarmSeq(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
  }
  if (text.front() == '+') text.remove_prefix(1);  // from_chars takes "-" only
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return n;
}

std::string FormatMsgMap(const omc::MsgBody& body) {
  std::string out = "map[";
  bool first = true;
  for (const auto& [k, v] : body.Msg) {  // std::map: ascending byte order
    if (!first) out += ' ';
    first = false;
    out += k;
    out += ':';
    out += v;
  }
  out += ']';
  return out;
}

void SyncAlarmFileApi::Handle(vorl::IRequest& request) {
  const vorl::ConnPtr& conn = request.GetConnection();
  auto body = core::APIDecode(request, {"reqId", "syncSource"});
  if (!body) {
    VLOG_ERROR("inlaid message body {}", body.error().Text());
    (void)conn->SendMsg(omc::AckSyncAlarmFile, omc::ErrorMsg(kName, "", body.error().Text()));
    return;
  }
  const std::string reqId = Value(*body, "reqId");
  auto refuse = [&](std::string_view desc) {
    (void)conn->SendMsg(omc::AckSyncAlarmFile, omc::ErrorMsg(kName, reqId, desc));
  };
  core::ChannelManager* m = core::GetManager(conn->GetName());
  if (m == nullptr) {
    VLOG_ERROR("server internal error");
    return refuse("server internal error");
  }
  auto user = m->GetUserByPID(body->UID);
  if (!user || !user->LoginState || user->AlarmType != "ftp") {
    VLOG_ERROR("no permissions ");
    return refuse("no permissions");
  }

  const std::string line = "msg.Msg: " + FormatMsgMap(*body) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);

  const std::string startTime = Value(*body, "startTime");
  const std::string endTime = Value(*body, "endTime");
  const std::string syncSource = Value(*body, "syncSource");
  const std::int64_t alarmSeq = ParseFileAlarmSeq(Value(*body, "alarmSeq"));
  auto [ne, bindErr] = core::ConvertBindFlag(m->BindFlag);
  (void)bindErr;  // an invalid flag selects with empty texts
  auto found = service::GetAlarm(ne.NeType, ne.NeId, startTime, endTime, syncSource, alarmSeq);
  if (!found || found->empty()) return refuse("not find record");

  (void)conn->SendMsg(omc::AckSyncAlarmFile, omc::SuccessMsg(kName, reqId, "succ"));

  lib::FileMeta meta;
  meta.DirRoot = conf::OmcConf.FTPRoot;
  meta.Province = m->Province;
  meta.DeviceCode = m->DeviceCode;
  meta.Time = orm::Time::Now(orm::Zone::Local()).FormatCompact();
  meta.Index = "001";
  meta.Compress = false;

  auto task = [req = OwnedRequest(conn, request.GetMessage()), meta = std::move(meta),
               data = std::move(found).value()]() mutable { service::GenFile(req, std::move(meta), data); };
  try {
    std::thread(std::move(task)).detach();
  } catch (const std::system_error&) {
    // No thread to be had: like any failure of the task, no result follows.
  }
}

}  // namespace api
