#pragma once
// Receiving side of the fan-out bench: connections on client event loops
// that drain their sockets, cut the byte stream into northbound frames (the
// 16-bit body length at offset 7 of the 9-byte header) and count frames and
// bytes.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "client.h"

namespace fanout {

class FrameCounters {
 public:
  // Connects conns sockets to 127.0.0.1:port and starts reading. Main thread.
  FrameCounters(load::ClientLoops& loops, std::uint16_t port, int conns);
  // Closes every socket (on its own loop). Main thread.
  ~FrameCounters();
  FrameCounters(const FrameCounters&) = delete;
  FrameCounters& operator=(const FrameCounters&) = delete;

  // Totals over all connections. Any thread.
  std::uint64_t Frames() const { return totals_->frames.load(std::memory_order_acquire); }
  std::uint64_t Bytes() const { return totals_->bytes.load(std::memory_order_acquire); }
  // Polls until Frames() reaches n; false when timeout passes first. Any thread.
  bool WaitFrames(std::uint64_t n, std::chrono::milliseconds timeout) const;

  struct Totals {
    std::atomic<std::uint64_t> frames{0};
    std::atomic<std::uint64_t> bytes{0};
  };

 private:
  struct Conn;
  std::vector<std::shared_ptr<Conn>> conns_;
  std::shared_ptr<Totals> totals_;
};

}  // namespace fanout
