/*
 * Keeps the server's live connections in a map by ID under one mutex, returns counts taken under
 * that lock, and wakes WaitEmpty when a removal leaves the map empty.
 */
#include "vorl/conn_manager.h"

namespace vorl {

std::size_t ConnManager::Add(std::uint64_t id, std::shared_ptr<Connection> conn) {
  std::lock_guard lk(mu_);
  // emplace keeps an existing entry, so a duplicate ID neither replaces the connection nor changes
  // the count.
  conns_.emplace(id, std::move(conn));
  return conns_.size();
}

std::size_t ConnManager::Remove(std::uint64_t id) {
  std::shared_ptr<Connection> gone;  // released after the lock
  std::size_t left;
  {
    std::lock_guard lk(mu_);
    auto it = conns_.find(id);
    if (it != conns_.end()) {
      gone = std::move(it->second);
      conns_.erase(it);
    }
    left = conns_.size();
  }
  // Notified outside the lock; WaitEmpty rechecks under the lock, so a connection added in between
  // keeps it waiting.
  if (left == 0) emptyCv_.notify_all();
  return left;
}

std::size_t ConnManager::Len() const {
  std::lock_guard lk(mu_);
  return conns_.size();
}

std::vector<std::shared_ptr<Connection>> ConnManager::Snapshot() const {
  std::lock_guard lk(mu_);
  std::vector<std::shared_ptr<Connection>> out;
  out.reserve(conns_.size());
  for (const auto& [id, c] : conns_) out.push_back(c);
  return out;
}

void ConnManager::WaitEmpty() {
  std::unique_lock lk(mu_);
  emptyCv_.wait(lk, [&] { return conns_.empty(); });
}

}  // namespace vorl
