/*
 * Builds the channel server and starts it. NewChannelServer finishes all set-up before any
 * serving: secret ids, hooks, one router per request id, decoder, packer and the idle check.
 * RunChannel runs Serve and the real-time alarm loop on two detached threads and returns at once.
 */
#include "wiring/channel.h"

#include <cstdint>
#include <set>
#include <thread>
#include <utility>

#include "api/close.h"
#include "api/heart_beat.h"
#include "api/login.h"
#include "api/req_sync_alarm.h"
#include "api/req_sync_alarm_file.h"
#include "core/conn_hooks.h"
#include "core/heart_beat.h"
#include "decoder/omc_decoder.h"
#include "dpack/datapack.h"
#include "omc/omc_type.h"

namespace wiring {
namespace {

// Message types whose bodies carry a password: the framework and the
// decoder never show them in the log.
std::set<std::uint32_t> SecretMsgIDs() { return {omc::ReqLoginAlarm}; }

}  // namespace

std::unique_ptr<vorl::Server> NewChannelServer(vorl::Config settings, std::chrono::nanoseconds idlePeriod) {
  settings.SecretMsgIDs = SecretMsgIDs();
  auto s = std::make_unique<vorl::Server>(std::move(settings));
  s->SetOnConnStart(core::OnConnectionAdd);
  s->SetOnConnStop(core::OnConnectionLost);

  auto heartBeat = std::make_shared<api::HeartBeatApi>();
  s->AddRouter(omc::ReqLoginAlarm, std::make_shared<api::LoginApi>());
  // This same instance is also the heartbeat option's router below, registered for id 255.
  s->AddRouter(omc::ReqHeartBeat, heartBeat);
  s->AddRouter(omc::CloseConnAlarm, std::make_shared<api::CloseApi>());
  s->AddRouter(omc::ReqSyncAlarmMsg, std::make_shared<api::SyncAlarmApi>());
  auto alarmFile = std::make_shared<api::SyncAlarmFileApi>();
  // One instance serves three ids, so any state it holds is shared across them.
  s->AddRouter(omc::ReqSyncAlarmFile, alarmFile);
  s->AddRouter(omc::ReqKWDRLoginSeq, alarmFile);
  s->AddRouter(omc::ReqKWDRLoginAlarm, alarmFile);

  s->SetDecoder(decoder::NewOmcDecoder(SecretMsgIDs()));
  s->SetPacket(std::make_shared<dpack::DataPack>());

  vorl::HeartbeatOption opt;
  opt.makeMsg = core::MyHeartBeatMsg;
  opt.onRemoteNotAlive = core::MyOnRemoteNotAlive;
  opt.headBeatMsgID = 255;
  opt.router = heartBeat;
  s->StartHeartBeatWithOption(idlePeriod, std::move(opt));
  // GetHeartBeat is null until StartHeartBeatWithOption, so this call must come after it.
  s->GetHeartBeat()->SetHeartbeatFunc(core::MyHeartBeat);
  return s;
}

void RunChannel(vorl::Server& server, core::ChannelManager& m, core::RealTimeOptions rt) {
  // The detached threads hold raw pointers, so server and m must outlive them.
  std::thread([s = &server] { s->Serve(); }).detach();
  std::thread([m = &m, rt] { core::RealTimeAlarm(*m, {}, rt); }).detach();
}

}  // namespace wiring
