#include "core/real_time_alarm.h"

#include <cstdio>
#include <string>
#include <utility>

#include "core/user_manager.h"
#include "core/utils.h"
#include "db/mysql.h"
#include "model/nbi_alarm_log.h"
#include "omc/omc_type.h"
#include "orm/time.h"
#include "service/real_time_alarm.h"
#include "vorl/log.h"

namespace core {
namespace {

bool IsReceiver(const User& u) { return u.LoginState && u.AlarmType == "msg"; }

void PushOne(ChannelManager& m, const service::OmcAlarm& alarm) {
  const std::string body = service::GenAlarm(alarm);
  if (body.size() > kMaxPushBody) {
    VLOG_ERROR("alarm seq {} not pushed: its JSON form of {} bytes exceeds the {}-byte frame body",
               alarm.AlarmSeq, body.size(), kMaxPushBody);
    return;
  }
  m.Talk(omc::RealTimeAlarm, body);
}

}  // namespace

void WriteDeliveryRecords(const std::vector<service::OmcAlarm>& batch, const std::vector<Receiver>& receivers) {
  for (const auto& alarm : batch) {
    // The event time text was written from the stored value; it is recorded as a UTC reading.
    auto event = orm::Time::ParseUTC(alarm.EventTime);
    for (const auto& r : receivers) {
      model::NbiAlarmLog rec;
      rec.AId = alarm.AId;
      rec.OpUser = r.name;
      rec.SrcIp = r.addr;
      rec.NeType = alarm.NeType;
      rec.NeId = alarm.NeUID;
      rec.AlarmSeq = alarm.AlarmSeq;
      rec.AlarmId = alarm.AlarmId;
      rec.EventTime = event ? *event : orm::Time();
      rec.LogTime = orm::Time::Now();
      // A failed insert loses this record only; the database layer reports it.
      (void)db::Client().Create(rec);
    }
  }
}

base::Status SendAlarm(ChannelManager& m, const std::vector<service::OmcAlarm>& batch) {
  for (const auto& alarm : batch) PushOne(m, alarm);
  return std::nullopt;
}

RealTimeLoop::RealTimeLoop(ChannelManager& m, RealTimeOptions opt)
    : m_(m), opt_(opt), pusher_([this] { PushThread(); }) {}

RealTimeLoop::~RealTimeLoop() {
  {
    std::lock_guard lock(mu_);
    quit_ = true;
  }
  cv_.notify_all();
  pusher_.join();
}

void RealTimeLoop::PushThread() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return quit_ || !queue_.empty(); });
    if (queue_.empty()) return;  // quit_ and nothing left
    AlarmBatch batch = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    lock.unlock();
    SendAlarm(m_, *batch);
    lock.lock();
    busy_ = false;
    cv_.notify_all();
  }
}

void RealTimeLoop::WaitPushed() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

void RealTimeLoop::WaitQueueRoom() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return quit_ || queue_.size() < opt_.maxQueuedBatches; });
}

void RealTimeLoop::RunPass() {
  AlarmBatch batch;
  std::vector<Receiver> receivers;
  m_.WithReadLock([&](ChannelManager::LockedView& view) {
    const std::int32_t seq = view.AlarmSeq();
    std::int32_t next = seq;
    auto [ne, bindErr] = ConvertBindFlag(m_.BindFlag);
    (void)bindErr;  // an invalid flag queries with empty texts
    if (seq == 0) {
      // No start yet: begin after what is stored now.
      next = service::GetLastAlarmSeq(ne.NeType, ne.NeId);
    } else if (seq != service::kSeqPastEnd) {
      auto found = service::GetRealTimeAlarm(ne.NeType, ne.NeId, seq);
      if (!found) {
        VLOG_ERROR("db error {}", found.error().Text());
      } else if (!found->empty()) {
        batch = std::make_shared<const std::vector<service::OmcAlarm>>(std::move(*found));
        {
          std::lock_guard lock(mu_);
          queue_.push_back(batch);
        }
        cv_.notify_all();
        next = service::NextAlarmSeq(seq, *batch);
      }
    }
    for (const auto& [uid, user] : view.Users()) {
      if (IsReceiver(*user)) receivers.push_back({user->UserName, user->RemoteIp});
    }
    view.SetAlarmSeq(next);
  });
  if (batch && !receivers.empty()) WriteDeliveryRecords(*batch, receivers);
}

void RealTimeLoop::Run(std::stop_token stop) {
  std::mutex pauseMu;
  std::condition_variable_any pauseCv;
  while (!stop.stop_requested()) {
    WaitQueueRoom();
    RunPass();
    std::unique_lock lock(pauseMu);
    pauseCv.wait_for(lock, stop, opt_.pause, [] { return false; });
  }
}

void RealTimeAlarm(ChannelManager& m, std::stop_token stop, RealTimeOptions opt) {
  RealTimeLoop loop(m, opt);
  loop.Run(stop);
}

}  // namespace core
