#pragma once
// The live connections of one server, by id.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace vorl {

class Connection;

class ConnManager {
 public:
  // Adds a connection; returns the number of live connections. Any thread.
  std::size_t Add(std::uint64_t id, std::shared_ptr<Connection> conn);
  // Removes a connection; returns the number left. Any thread.
  std::size_t Remove(std::uint64_t id);
  std::size_t Len() const;
  // A copy of the live connections. Any thread.
  std::vector<std::shared_ptr<Connection>> Snapshot() const;
  // Blocks until no connection is left. Any thread but an I/O or worker thread.
  void WaitEmpty();

 private:
  mutable std::mutex mu_;  // guards conns_
  std::condition_variable emptyCv_;
  std::unordered_map<std::uint64_t, std::shared_ptr<Connection>> conns_;
};

}  // namespace vorl
