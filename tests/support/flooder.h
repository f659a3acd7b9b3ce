#pragma once
// A northbound client that sends heartbeats as fast as it can and never
// reads: the client that fills its own socket and the agent's output for
// it. Runs in a thread of its own until the agent drops it or it is closed.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

namespace testsupport {

// A loopback connection to port with a 4 KiB receive window, so that a
// peer that does not read fills up quickly; -1 when it fails. The caller
// owns the descriptor.
int ConnectSmallWindow(int port);

class Flooder {
 public:
  // Connects with a small receive buffer; Connected() tells if it worked.
  // Each heartbeat's reqId is padded to at least reqIdBytes, and the agent
  // echoes it: large ones fill the agent's output with few requests.
  explicit Flooder(int port, std::size_t reqIdBytes = 0);
  // Stops the thread and closes the socket.
  ~Flooder();
  Flooder(const Flooder&) = delete;
  Flooder& operator=(const Flooder&) = delete;

  bool Connected() const { return fd_ >= 0; }
  // Starts flooding. Once.
  void Start();
  // True once a send found the socket full: the agent reads slower than
  // the flood (its worker queue is full and its reader paused).
  bool WaitBlocked(std::chrono::milliseconds timeout) const;
  // True once the agent has closed or reset the connection.
  bool WaitEnded(std::chrono::milliseconds timeout) const;
  std::uint64_t BytesSent() const { return sent_.load(); }

 private:
  void Run();

  int fd_ = -1;
  std::size_t reqIdBytes_ = 0;
  std::atomic<bool> quit_{false};
  std::atomic<bool> blocked_{false};
  std::atomic<bool> ended_{false};
  std::atomic<std::uint64_t> sent_{0};
  std::thread thread_;
};

}  // namespace testsupport
