/*
 * Hands out database connections under one mutex. Acquire reuses the newest idle connection, or
 * reserves a slot and dials when max_open_ allows, or else waits on freed_ until Release returns
 * one or the wait limit passes. A Lease hands its connection to Release when destroyed, which
 * keeps it idle or closes it. open_ counts idle, in-use and being-dialled connections, and closing
 * and dialling run outside the lock.
 */
#include "orm/pool.h"

#include <fmt/format.h>

#include <vector>

namespace orm {

Lease::~Lease() {
  if (conn_) pool_->Release(std::move(conn_));
}

namespace {

// The sum of the effective connect, write and read time-outs; with the defaults of orm/conn.h (10
// s, 30 s, 30 s) that is 70 s.
std::chrono::seconds WaitLimitOf(const DsnConfig& cfg) {
  const Timeouts t = EffectiveTimeouts(cfg);
  return t.connect + t.write + t.read;
}

}  // namespace

Pool::Pool(const DsnConfig& cfg) : cfg_(cfg), wait_limit_(WaitLimitOf(cfg)) {}

Pool::~Pool() {
  std::lock_guard lock(mu_);
  idle_.clear();
}

base::Result<Lease> Pool::Acquire(bool fresh) {
  std::deque<std::unique_ptr<Conn>> stale;  // closed outside the lock
  {
    std::unique_lock lock(mu_);
    if (fresh) {
      // One idle connection turned out dead; its siblings most likely are too.
      open_ -= static_cast<int>(idle_.size());
      stale.swap(idle_);
    }
    bool waited = false;
    const auto deadline = std::chrono::steady_clock::now() + wait_limit_;
    for (;;) {
      if (!idle_.empty()) {
        std::unique_ptr<Conn> c = std::move(idle_.back());
        idle_.pop_back();
        ++in_use_;
        return Lease(this, std::move(c));
      }
      // max_open_ of zero means no limit; a free slot lets this caller dial instead of waiting.
      if (max_open_ <= 0 || open_ < max_open_) break;
      if (!waited) {
        ++waits_;
        waited = true;
      }
      // A timeout alone does not fail: a connection or slot that came free right at the deadline
      // is still taken on the next turn of the loop.
      if (freed_.wait_until(lock, deadline) == std::cv_status::timeout && idle_.empty() &&
          !(max_open_ <= 0 || open_ < max_open_)) {
        return base::Error(base::ErrorKind::kDatabase,
                           fmt::format("connection pool: no connection came free within {}s", wait_limit_.count()));
      }
    }
    ++open_;  // reserve the slot while dialling
    ++in_use_;
  }
  stale.clear();
  auto c = Conn::Dial(cfg_);
  // A failed dial gives back its reserved slot and wakes one waiter, which may then dial for
  // itself.
  if (!c.ok()) {
    {
      std::lock_guard lock(mu_);
      --open_;
      --in_use_;
    }
    freed_.notify_one();
    return c.error();
  }
  return Lease(this, std::move(*c));
}

void Pool::Release(std::unique_ptr<Conn> conn) {
  {
    std::lock_guard lock(mu_);
    --in_use_;
    // A broken connection, or one beyond max_idle_, is closed and its open slot freed.
    const bool keep = !conn->Broken() && static_cast<int>(idle_.size()) < max_idle_;
    if (keep) {
      idle_.push_back(std::move(conn));
    } else {
      --open_;
    }
  }
  freed_.notify_one();
  conn.reset();  // closes a connection not kept, outside the lock
}

void Pool::SetMaxOpen(int n) {
  std::deque<std::unique_ptr<Conn>> excess;
  {
    std::lock_guard lock(mu_);
    max_open_ = n < 0 ? 0 : n;
    // max_idle_ never exceeds a nonzero max_open_; idle connections above it are dropped oldest
    // first (Acquire takes from the back) and closed when excess goes out of scope.
    if (max_open_ > 0 && max_idle_ > max_open_) max_idle_ = max_open_;
    while (static_cast<int>(idle_.size()) > max_idle_) {
      excess.push_back(std::move(idle_.front()));
      idle_.pop_front();
      --open_;
    }
  }
  // All waiters are woken because a raised limit may let several of them dial.
  freed_.notify_all();
}

void Pool::SetMaxIdle(int n) {
  std::deque<std::unique_ptr<Conn>> excess;
  {
    std::lock_guard lock(mu_);
    max_idle_ = n < 0 ? 0 : n;
    // For example, with max_open_ 5, SetMaxIdle(8) keeps max_idle_ at 5.
    if (max_open_ > 0 && max_idle_ > max_open_) max_idle_ = max_open_;
    while (static_cast<int>(idle_.size()) > max_idle_) {
      excess.push_back(std::move(idle_.front()));
      idle_.pop_front();
      --open_;
    }
  }
}

PoolStats Pool::Stats() const {
  std::lock_guard lock(mu_);
  PoolStats s;
  s.open = open_;
  s.in_use = in_use_;
  s.idle = static_cast<int>(idle_.size());
  s.wait_count = waits_;
  s.max_open = max_open_;
  s.max_idle = max_idle_;
  return s;
}

}  // namespace orm
