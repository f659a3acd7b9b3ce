/*
 * Counts northbound frames and bytes arriving on many loopback connections. The constructor
 * connects each Conn on the calling thread, then posts its first Read to that connection's own
 * client loop, so all reading and cutting happens there. Each completed read hands its chunk to
 * Cut, which adds to the atomic Totals shared by every Conn. The destructor posts a close to each
 * loop, which makes the pending read fail and ends that connection's read chain. WaitFrames and
 * the getters only read Totals.
 */
#include "frame_counter.h"

#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>

#include <algorithm>
#include <thread>

namespace fanout {

struct FrameCounters::Conn : std::enable_shared_from_this<Conn> {
  Conn(asio::io_context& io, std::shared_ptr<Totals> t) : sock(io), totals(std::move(t)) {}

  void Read() {
    // The captured self keeps the Conn alive while a read is pending; on any error, including the
    // close posted by the destructor, the chain stops.
    sock.async_read_some(asio::buffer(buf), [self = shared_from_this()](const std::error_code& ec, std::size_t n) {
      if (ec) return;
      self->Cut(n);
      self->Read();
    });
  }

  // Walks one chunk: header bytes are collected until the length is known,
  // then the body is skipped.
  void Cut(std::size_t n) {
    std::uint64_t done = 0;
    std::size_t at = 0;
    while (at < n) {
      if (bodyLeft > 0) {
        const std::size_t k = std::min<std::size_t>(bodyLeft, n - at);
        bodyLeft -= k;
        at += k;
        if (bodyLeft == 0) ++done;
        continue;
      }
      head[headHave++] = static_cast<unsigned char>(buf[at++]);
      if (headHave < kHead) continue;
      headHave = 0;
      // The body length is big-endian in header bytes 7 and 8: head[7]=0x01, head[8]=0x2C gives
      // 300 body bytes.
      bodyLeft = (static_cast<std::size_t>(head[7]) << 8) | head[8];
      // An empty body completes its frame here, since the body branch above is never entered for
      // it.
      if (bodyLeft == 0) ++done;
    }
    totals->bytes.fetch_add(n, std::memory_order_relaxed);
    // The release pairs with the acquire in Frames(), so a reader that sees this frame count also
    // sees the bytes added just before.
    if (done > 0) totals->frames.fetch_add(done, std::memory_order_release);
  }

  static constexpr std::size_t kHead = 9;
  asio::ip::tcp::socket sock;
  std::shared_ptr<Totals> totals;
  unsigned char head[kHead] = {};
  std::size_t headHave = 0;
  std::size_t bodyLeft = 0;
  char buf[65536];
};

FrameCounters::FrameCounters(load::ClientLoops& loops, std::uint16_t port, int conns)
    : totals_(std::make_shared<Totals>()) {
  const asio::ip::tcp::endpoint to(asio::ip::make_address_v4("127.0.0.1"), port);
  for (int i = 0; i < conns; ++i) {
    auto c = std::make_shared<Conn>(loops.Next(), totals_);
    c->sock.connect(to);
    asio::post(c->sock.get_executor(), [c] { c->Read(); });
    conns_.push_back(std::move(c));
  }
}

FrameCounters::~FrameCounters() {
  for (auto& c : conns_) {
    // Capturing c keeps the connection alive until its close runs on its own loop.
    asio::post(c->sock.get_executor(), [c] {
      std::error_code ec;
      c->sock.close(ec);
    });
  }
}

bool FrameCounters::WaitFrames(std::uint64_t n, std::chrono::milliseconds timeout) const {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (Frames() < n) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

}  // namespace fanout
