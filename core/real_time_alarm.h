#pragma once
// The real-time alarm loop of a channel and its push.
//
// Each pass (under the channel's read lock) reads the channel's alarm
// sequence, queries at most a batch of the NE's alarms from it, scans the
// "msg" users and stores the next sequence; after the lock it writes one
// delivery record per alarm and scanned user, in groups (delivery_records.h).
// A full batch means more is waiting: the next pass follows at once, so a
// backlog is worked off in bounded steps instead of one unbounded read.
// Batches are handed to one push thread per loop, which pushes them
// strictly in the order the passes found them; the loop never waits for a
// push in progress, and only waits before a pass while kMaxQueuedBatches
// batches are still queued, so the queue stays bounded. A push only queues
// frames on the connections (a client that stops reading is stopped by its
// connection's own send limits), so it never waits on a peer.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "core/delivery_records.h"
#include "service/omc_alarm.h"

namespace core {

class ChannelManager;

// Pause after each pass.
inline constexpr std::chrono::milliseconds kRealTimePause{3000};
// Batches that may wait for the push before the loop holds back its next
// pass. Pushing a batch costs only CPU (frames are queued, not written),
// so the wait is short; two keep the push busy while the loop queries.
inline constexpr std::size_t kMaxQueuedBatches = 2;
// Largest body a frame's 16-bit length can carry.
inline constexpr std::size_t kMaxPushBody = 65535;

// Alarms handed to the users at once by the push (ChannelManager::
// TalkBatch): as many as one gathering write takes (IOV_MAX), and a bound
// on their bytes far below a member's output cap, so a group never cuts
// off a client that reads.
inline constexpr std::size_t kPushGroupFrames = 1024;
inline constexpr std::size_t kPushGroupBytes = 1 << 20;

// Most alarms one pass reads. It bounds the memory of a pass and the time
// its query holds the channel's read lock (a few milliseconds), whatever
// the backlog; at the simulator's full rate (about 3,000 alarms/s) a pause
// gathers about 9,000, which three back-to-back passes take in.
inline constexpr std::int64_t kRealTimeBatch = 4000;
// Rows beyond the 32-bit range reported per pass at most.
inline constexpr std::int64_t kBeyondRangeReport = 100;

struct RealTimeOptions {
  std::chrono::milliseconds pause = kRealTimePause;
  std::size_t maxQueuedBatches = kMaxQueuedBatches;
  std::int64_t batchLimit = kRealTimeBatch;
  DeliveryWriteOptions records;
};

using AlarmBatch = std::shared_ptr<const std::vector<service::OmcAlarm>>;

// Pushes the alarms of batch, in order, as message type 0 with the alarm's
// JSON form as body, in groups of at most kPushGroupFrames alarms and
// kPushGroupBytes body bytes, each through m.TalkBatch: to the channel's
// users logged in with "msg" at the moment the group reaches them (a user
// logging in during a batch gets the following groups). Each user gets a
// group's frames in order before the next user's turn. A failed send
// prints "Player SendMsg error !" once per frame not sent and the walk goes
// on; a connection past its send limits has stopped itself, so the push
// stops nothing. An alarm whose JSON form exceeds kMaxPushBody is not sent
// to anyone (one error line with its seq). Never waits on a peer. Always
// returns no error. Any thread without m's lock.
base::Status SendAlarm(ChannelManager& m, const std::vector<service::OmcAlarm>& batch);

// One channel's loop: the state between passes and the push thread.
class RealTimeLoop {
 public:
  explicit RealTimeLoop(ChannelManager& m, RealTimeOptions opt = {});
  // Lets queued batches finish, then joins the push thread.
  ~RealTimeLoop();
  RealTimeLoop(const RealTimeLoop&) = delete;
  RealTimeLoop& operator=(const RealTimeLoop&) = delete;

  // One pass; returns once its delivery records are written, handed to the
  // backlog of records the database declines, or given up because stop came
  // while the database was away; without waiting for its push. Returns
  // whether its batch came back full, i.e. more may be waiting. Alarms
  // stored with a sequence number beyond the 32-bit range are left out;
  // each is named once in an error line. The loop's own thread only.
  bool RunPass(std::stop_token stop = {});
  // Passes until stop is requested: the next at once after a full batch,
  // else after the pause (which ends early on stop). The loop's own thread
  // only.
  void Run(std::stop_token stop);
  // Waits until every batch handed out so far has been pushed. Any thread.
  void WaitPushed();
  // Waits while opt.maxQueuedBatches batches wait for the push (or until
  // the loop is destroyed). Never with the channel's lock held. The loop's
  // own thread only.
  void WaitQueueRoom();

 private:
  void PushThread();
  // Names each newly found alarm of the NE stored beyond the 32-bit range.
  void ReportBeyondRange(const std::string& neType, const std::string& neId);

  ChannelManager& m_;
  const RealTimeOptions opt_;

  std::mutex mu_;  // guards queue_, busy_, quit_
  std::condition_variable cv_;
  std::deque<AlarmBatch> queue_;
  bool busy_ = false;
  bool quit_ = false;
  // Highest row id already reported as beyond the 32-bit range; the loop's
  // own thread only.
  std::int64_t reportedBeyond_ = 0;
  // Writes each pass's records; keeps those the database declines in a
  // backlog of its own thread, so that pushes go on meanwhile.
  DeliveryRecords records_;
  std::thread pusher_;  // last: starts after the members it uses
};

// The channel's real-time loop (RealTimeLoop::Run). With the default stop
// token it never returns. Its own thread, one per channel.
void RealTimeAlarm(ChannelManager& m, std::stop_token stop = {}, RealTimeOptions opt = {});

}  // namespace core
