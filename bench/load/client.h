#pragma once
// Load-side clients: ping-pong connections that count round trips, and
// draining connections that read and drop whatever arrives.
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace load {

// Event loops for the clients.
class ClientLoops {
 public:
  explicit ClientLoops(int threads);
  ~ClientLoops();
  asio::io_context& Next();

 private:
  std::vector<std::unique_ptr<asio::io_context>> ios_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards_;
  std::vector<std::thread> threads_;
  std::size_t next_ = 0;
};

// Each connection sends one frame, waits for a reply of the same size, and
// repeats while running. Returns round trips per second over the window.
double PingPong(ClientLoops& loops, std::uint16_t port, int conns, const std::string& frame,
                std::chrono::milliseconds window);

// Opens conns connections that read and drop everything until closed.
class Drainers {
 public:
  Drainers(ClientLoops& loops, std::uint16_t port, int conns);
  ~Drainers();
  std::uint64_t BytesRead() const { return bytes_->load(); }

 private:
  struct Conn;
  std::vector<std::shared_ptr<Conn>> conns_;
  std::shared_ptr<std::atomic<std::uint64_t>> bytes_;
};

// Opens conns bare connections (file descriptors only, no user memory).
std::vector<int> OpenBare(std::uint16_t port, int conns);
void CloseAll(std::vector<int>& fds);

}  // namespace load
