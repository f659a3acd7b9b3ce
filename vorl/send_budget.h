#pragma once
// The queued output of many connections against one bound. Each output
// queue charges the bytes it holds; when the total passes the bound, the
// connections holding the most go first, guests before members, until the
// total is back within it. Memory is the process's, so every server of
// the process shares one budget unless its settings give it its own.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "vorl/iface.h"

namespace vorl {

// What the budget asks of a connection it may have to stop.
class Sheddable {
 public:
  virtual ~Sheddable() = default;
  // Bytes its queue holds against the budget. Any thread.
  virtual std::size_t Queued() const = 0;
  virtual Standing GetStanding() const = 0;
  // Stops the connection for the server's bound (its queue's bytes leave
  // the total at once), with one error line. Any thread.
  virtual void ShedForBound(std::size_t bound) = 0;
};

class SendBudget {
 public:
  explicit SendBudget(std::size_t bound) : bound_(bound) {}
  SendBudget(const SendBudget&) = delete;
  SendBudget& operator=(const SendBudget&) = delete;

  // Lock free; any thread (the queues call them under their own locks).
  void Charge(std::size_t n) { total_.fetch_add(n, std::memory_order_relaxed); }
  void Release(std::size_t n) { total_.fetch_sub(n, std::memory_order_relaxed); }
  std::size_t Total() const { return total_.load(std::memory_order_relaxed); }
  std::size_t Bound() const { return bound_; }
  bool Over() const { return Total() > bound_; }

  // A connection the budget may stop; id is unique among the enrolled.
  // Any thread, never from Sheddable's calls.
  void Enroll(std::uint64_t id, std::weak_ptr<Sheddable> conn);
  void Leave(std::uint64_t id);

  // While the total is over the bound, stops the enrolled connection with
  // the most queued bytes, guests first. One caller at a time sheds; the
  // others return at once (the one shedding brings the total down). Any
  // thread holding no queue's lock.
  void Shed();

 private:
  const std::size_t bound_;
  std::atomic<std::size_t> total_{0};
  std::mutex shedMu_;  // one shedding at a time; taken before mu_
  std::mutex mu_;      // guards conns_
  std::unordered_map<std::uint64_t, std::weak_ptr<Sheddable>> conns_;
};

// The budget that the process's servers share, bounded by
// GlobalConfig::SendTotalMaxBytes as it is when first asked for.
const std::shared_ptr<SendBudget>& ProcessSendBudget();

}  // namespace vorl
