#pragma once
// The idle check of a server: per connection, a timer on the connection's
// event loop fires every interval; the peer is alive when less than the idle
// limit has passed since its last received bytes. Alive: the beat function;
// else the not-alive action (default: stop the connection).
#include <chrono>

#include "vorl/iface.h"

namespace vorl {

class HeartbeatChecker {
 public:
  HeartbeatChecker(std::chrono::nanoseconds interval, HeartbeatOption opt, std::chrono::nanoseconds idleLimit)
      : interval_(interval), opt_(std::move(opt)), idleLimit_(idleLimit) {}

  // Sets the beat action. Before Serve only.
  void SetHeartbeatFunc(HeartBeatFunc f) { beat_ = std::move(f); }

  std::chrono::nanoseconds Interval() const { return interval_; }
  std::uint32_t MsgID() const { return opt_.headBeatMsgID; }

  // Strict: elapsed < limit, at nanosecond resolution. Any thread.
  bool IsAlive(std::chrono::nanoseconds elapsed) const { return elapsed < idleLimit_; }

  // Both run on the connection's I/O thread and must not block (SendMsg
  // only queues, so it may be called). With no beat function but a message
  // maker, the connection sends the made message itself.
  bool HasBeatFunc() const { return static_cast<bool>(beat_); }
  base::Status Beat(const ConnPtr& c) const { return beat_ ? beat_(c) : base::Status{}; }
  void NotAlive(const ConnPtr& c) const {
    if (opt_.onRemoteNotAlive) {
      opt_.onRemoteNotAlive(c);
    } else {
      c->Stop();
    }
  }
  const HeartbeatOption& Option() const { return opt_; }

 private:
  std::chrono::nanoseconds interval_;
  HeartbeatOption opt_;
  std::chrono::nanoseconds idleLimit_;
  HeartBeatFunc beat_;
};

}  // namespace vorl
