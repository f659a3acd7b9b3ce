#include "api/req_sync_alarm_file.h"

#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "api/alarm_seq.h"
#include "conf/conf.h"
#include "core/user_manager.h"
#include "core/utils.h"
#include "lib/file.h"
#include "omc/omc_pack.h"
#include "omc/omc_type.h"
#include "orm/time.h"
#include "service/file_tasks.h"
#include "service/sysn_alarm_file.h"
#include "vorl/log.h"
#include "vorl/request.h"

namespace api {
namespace {

constexpr const char* kFileAck = "ackSyncAlarmFile";
constexpr const char* kTooMany = "too many alarm-file requests";

std::string Value(const omc::MsgBody& body, const std::string& key) {
  auto it = body.Msg.find(key);
  return it == body.Msg.end() ? std::string() : it->second;
}

}  // namespace

std::int64_t ParseFileAlarmSeq(std::string_view text) { return ParseSignedDecimal(text).value_or(0); }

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
  if (!body.ok()) {
    VLOG_ERROR("inlaid message body {}", body.error().Text());
    (void)conn->SendMsg(omc::AckSyncAlarmFile, omc::ErrorMsg(kFileAck, "", body.error().Text()));
    return;
  }
  const std::string reqId = Value(*body, "reqId");
  auto refuse = [&](std::string_view desc) {
    (void)conn->SendMsg(omc::AckSyncAlarmFile, omc::ErrorMsg(kFileAck, reqId, desc));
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

  // A place in the connection's line of file tasks, before anything is
  // selected: a client that asks faster than its files are written is
  // refused at once, without touching the database.
  auto ticket = service::AgentFileTasks().Reserve(body->UID);
  if (!ticket) {
    VLOG_ERROR("too many alarm-file requests, connID={}", conn->GetConnID());
    return refuse(kTooMany);
  }

  auto [ne, bindErr] = core::ConvertBindFlag(m->BindFlag);
  (void)bindErr;  // an invalid flag selects with empty texts
  service::SelectionArgs args{ne.NeType,
                              ne.NeId,
                              Value(*body, "startTime"),
                              Value(*body, "endTime"),
                              Value(*body, "syncSource"),
                              ParseFileAlarmSeq(Value(*body, "alarmSeq"))};
  // Only whether anything is found is settled here; the file task reads
  // the rows page by page.
  auto pages = service::AlarmPages::Open(args);
  if (!pages.ok()) return refuse("not find record");
  auto any = pages->Any();
  if (!any.ok() || !*any) return refuse("not find record");

  (void)conn->SendMsg(omc::AckSyncAlarmFile, omc::SuccessMsg(kFileAck, reqId, "succ"));

  lib::FileMeta meta;
  meta.DirRoot = conf::OmcConf.FTPRoot;
  meta.Province = m->Province;
  meta.DeviceCode = m->DeviceCode;
  meta.Time = orm::Time::Now(orm::Zone::Local()).FormatCompact();
  meta.Index = "001";
  meta.Compress = false;

  // Submitted after the acknowledgement went out, so the result can never
  // overtake it. The task is a std::function, which must be copyable: the
  // request copy (which keeps the connection alive) and the cursor ride in
  // shared_ptrs that only it holds.
  // The stop hook removes the connected user: then the connection has ended.
  auto alive = [m, uid = body->UID] { return m->GetUserByPID(uid).has_value(); };
  auto task = [req = std::make_shared<vorl::Request>(conn, request.GetMessage()), meta = std::move(meta),
               pages = std::make_shared<service::AlarmPages>(std::move(*pages)), alive]() {
    service::GenFile(*req, meta, [&pages] { return pages->Next(); }, alive);
  };
  std::move(*ticket).Submit(std::move(task), std::move(alive), fmt::format("connID={}", conn->GetConnID()));
}

}  // namespace api
