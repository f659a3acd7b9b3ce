#pragma once
// The connection pool: at most max_open connections exist (0: no limit);
// a caller that finds them all in use waits until one comes back, or fails
// after WaitLimit(); at most max_idle stay open while unused. A broken connection is closed on return
// and the next caller dials a fresh one. All methods any thread.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "base/error.h"
#include "orm/conn.h"
#include "orm/db.h"
#include "orm/dsn.h"

namespace orm {

class Pool;

// A connection on loan; returned to the pool when destroyed.
class Lease {
 public:
  Lease(Pool* pool, std::unique_ptr<Conn> conn) : pool_(pool), conn_(std::move(conn)) {}
  Lease(Lease&&) noexcept = default;
  Lease& operator=(Lease&&) = delete;
  ~Lease();
  Conn* operator->() const { return conn_.get(); }

 private:
  Pool* pool_;
  std::unique_ptr<Conn> conn_;
};

class Pool {
 public:
  explicit Pool(const DsnConfig& cfg);
  ~Pool();

  // How long Acquire waits for a connection to come back: every holder is
  // bounded by the connection's time-outs (a dial, then a statement's
  // writes and reads), so when none has come back by then the server is not
  // answering and waiting longer helps nobody.
  std::chrono::seconds WaitLimit() const { return wait_limit_; }

  // fresh: do not reuse an idle connection (after a stale one failed).
  base::Result<Lease> Acquire(bool fresh = false);
  void SetMaxOpen(int n);
  void SetMaxIdle(int n);
  PoolStats Stats() const;

 private:
  friend class Lease;
  void Release(std::unique_ptr<Conn> conn);

  const DsnConfig& cfg_;
  const std::chrono::seconds wait_limit_;
  mutable std::mutex mu_;
  std::condition_variable freed_;
  std::deque<std::unique_ptr<Conn>> idle_;  // guarded by mu_
  int open_ = 0;                            // guarded by mu_; idle + in use + being dialled
  int in_use_ = 0;                          // guarded by mu_
  int max_open_ = 0;                        // guarded by mu_
  int max_idle_ = 2;                        // guarded by mu_
  int64_t waits_ = 0;                       // guarded by mu_
};

}  // namespace orm
