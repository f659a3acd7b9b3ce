#pragma once
// Minimal baselines: an Asio echo server (read some, write it back) on the
// same number of event-loop threads as the server under test, and a plain
// acceptor whose sockets a raw send loop writes to.
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace load {

class EchoServer {
 public:
  explicit EchoServer(int threads);
  ~EchoServer();
  std::uint16_t Port() const { return port_; }

 private:
  void Accept();
  std::vector<std::unique_ptr<asio::io_context>> ios_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards_;
  std::vector<std::thread> threads_;
  std::unique_ptr<asio::ip::tcp::acceptor> acceptor_;
  std::size_t next_ = 0;
  std::uint16_t port_ = 0;
};

// Accepts n connections with blocking accept; returns their descriptors.
std::vector<int> AcceptRaw(int listenFd, int n);
int ListenRaw(std::uint16_t* port);

}  // namespace load
