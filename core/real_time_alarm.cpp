#include "core/real_time_alarm.h"

#include <cstdio>
#include <exception>
#include <string>
#include <utility>

#include "core/user_manager.h"
#include "core/utils.h"
#include "db/mysql.h"
#include "omc/omc_type.h"
#include "service/real_time_alarm.h"
#include "vorl/log.h"

namespace core {
namespace {

bool IsReceiver(const User& u) { return u.LoginState && u.AlarmType == "msg"; }

}  // namespace

base::Status SendAlarm(ChannelManager& m, const std::vector<service::OmcAlarm>& batch) {
  // Each alarm's body is built once, and the users get the bodies a group
  // at a time: a reading client's connection then writes a group with one
  // gathering write instead of one send per frame.
  std::vector<std::string> group;
  std::size_t groupBytes = 0;
  auto flush = [&] {
    m.TalkBatch(omc::RealTimeAlarm, group);
    group.clear();
    groupBytes = 0;
  };
  for (const auto& alarm : batch) {
    std::string body = service::GenAlarm(alarm);
    if (body.size() > kMaxPushBody) {
      VLOG_ERROR("alarm seq {} not pushed: its JSON form of {} bytes exceeds the {}-byte frame body", alarm.AlarmSeq,
                 body.size(), kMaxPushBody);
      continue;
    }
    if (!group.empty() && (group.size() == kPushGroupFrames || groupBytes + body.size() > kPushGroupBytes)) flush();
    groupBytes += body.size();
    group.push_back(std::move(body));
  }
  if (!group.empty()) flush();
  return base::Status();
}

RealTimeLoop::RealTimeLoop(ChannelManager& m, RealTimeOptions opt)
    : m_(m), opt_(opt), records_(opt_.records), pusher_([this] { PushThread(); }) {}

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
    try {
      SendAlarm(m_, *batch);
    } catch (const std::exception& e) {
      // Running out of memory for a frame must not end the process.
      VLOG_ERROR("push of a batch failed: {}", e.what());
    }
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

bool RealTimeLoop::RunPass(std::stop_token stop) {
  AlarmBatch batch;
  bool full = false;
  bool readOk = true;  // false when the pass's read failed: no further query then
  std::vector<Receiver> receivers;
  auto [ne, bindErr] = ConvertBindFlag(m_.BindFlag);  // the flag never changes: no lock needed
  (void)bindErr;  // an invalid flag queries with empty texts
  m_.WithReadLock([&](ChannelManager::LockedView& view) {
    const service::AlarmCursor from{view.AlarmSeq(), view.AlarmSeqAfterId()};
    service::AlarmCursor next = from;
    if (from.seq == 0) {
      // No start yet: begin after what is stored now.
      next = {service::GetLastAlarmSeq(ne.NeType, ne.NeId), 0};
      readOk = next.seq != 0;
    } else if (from.seq != service::kSeqPastEnd) {
      auto found = service::ReadAlarmsAfter(ne.NeType, ne.NeId, from, opt_.batchLimit);
      if (!found.ok()) {
        VLOG_ERROR("db error {}", found.error().Text());
        readOk = false;
      } else if (!found->alarms.empty()) {
        full = found->more;
        next = found->next;
        batch = std::make_shared<const std::vector<service::OmcAlarm>>(std::move(found->alarms));
        {
          std::lock_guard lock(mu_);
          queue_.push_back(batch);
        }
        cv_.notify_all();
      }
    }
    for (const auto& [uid, user] : view.Users()) {
      if (IsReceiver(*user)) receivers.push_back({user->UserName, user->RemoteIp});
    }
    view.SetAlarmSeq(next.seq, next.afterId);
    // The top of the range has no successor: nothing more can follow.
    if (next.seq == service::kSeqPastEnd) full = false;
  });
  if (batch && !receivers.empty()) records_.Write(*batch, receivers, stop);
  if (!full && readOk) ReportBeyondRange(ne.NeType, ne.NeId);
  return full;
}

void RealTimeLoop::ReportBeyondRange(const std::string& neType, const std::string& neId) {
  // A failed read is left to the next pass; the pass's own query has
  // reported the database's trouble already.
  auto rows = service::FindAlarmsBeyondRange(neType, neId, reportedBeyond_, kBeyondRangeReport);
  if (!rows.ok()) return;
  for (const auto& r : *rows) {
    VLOG_ERROR("alarm id {} not pushed: its alarm_seq {} lies outside the signed 32-bit range", r.id, r.seq);
    reportedBeyond_ = r.id;
  }
}

void RealTimeLoop::Run(std::stop_token stop) {
  std::mutex pauseMu;
  std::condition_variable_any pauseCv;
  while (!stop.stop_requested()) {
    WaitQueueRoom();
    try {
      if (RunPass(stop)) continue;  // a full batch: more is waiting
    } catch (const std::exception& e) {
      // The loop outlives a failed pass; the next one starts after the pause.
      VLOG_ERROR("real-time pass failed: {}", e.what());
    }
    std::unique_lock lock(pauseMu);
    pauseCv.wait_for(lock, stop, opt_.pause, [] { return false; });
  }
}

void RealTimeAlarm(ChannelManager& m, std::stop_token stop, RealTimeOptions opt) {
  RealTimeLoop loop(m, opt);
  loop.Run(stop);
}

}  // namespace core
