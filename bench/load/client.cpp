/*
 * Client side of the loopback load runs. ClientLoops keeps one single-threaded io_context per
 * thread alive with work guards and hands them out in turn. PingPong connects each Pinger
 * synchronously, starts it on its own loop, waits for one round trip per connection, then counts
 * trips over the window. Drainers read everything and add their byte counts to one shared atomic.
 * OpenBare and CloseAll work on plain descriptors only.
 */
#include "client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/connect.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <stdexcept>

namespace load {

ClientLoops::ClientLoops(int threads) {
  for (int i = 0; i < threads; ++i) {
    ios_.push_back(std::make_unique<asio::io_context>(1));
    guards_.push_back(asio::make_work_guard(*ios_.back()));
  }
  for (auto& io : ios_) threads_.emplace_back([p = io.get()] { p->run(); });
}

ClientLoops::~ClientLoops() {
  // Dropping the guards lets run() finish once work runs out, and stop() ends it even with reads
  // still pending, so every join() returns.
  guards_.clear();
  for (auto& io : ios_) io->stop();
  for (auto& t : threads_) t.join();
}

// Round-robin: with two loops, successive calls return loop 0, 1, 0, 1.
asio::io_context& ClientLoops::Next() { return *ios_[next_++ % ios_.size()]; }

namespace {

asio::ip::tcp::endpoint Local(std::uint16_t port) {
  return {asio::ip::make_address_v4("127.0.0.1"), port};
}

struct Pinger : std::enable_shared_from_this<Pinger> {
  // frame is held by reference, so the caller's string must outlive every write; in has the
  // frame's size because each reply is read as exactly that many bytes.
  Pinger(asio::io_context& io, const std::string& f, std::atomic<bool>& r) : sock(io), frame(f), in(f.size()), run(r) {}
  void Go() {
    auto self = shared_from_this();
    asio::async_write(sock, asio::buffer(frame), [self](const std::error_code& ec, std::size_t) {
      if (ec) return;
      asio::async_read(self->sock, asio::buffer(self->in), [self](const std::error_code& ec2, std::size_t) {
        if (ec2) return;
        self->trips.fetch_add(1, std::memory_order_relaxed);
        // Each finished trip starts the next; after run turns false the pinger finishes its
        // current trip and sets done.
        if (self->run.load(std::memory_order_relaxed)) self->Go();
        else self->done.store(true);
      });
    });
  }
  asio::ip::tcp::socket sock;
  const std::string& frame;
  std::vector<char> in;
  std::atomic<bool>& run;
  std::atomic<std::uint64_t> trips{0};
  std::atomic<bool> done{false};
};

}  // namespace

double PingPong(ClientLoops& loops, std::uint16_t port, int conns, const std::string& frame,
                std::chrono::milliseconds window) {
  std::atomic<bool> run{true};
  std::vector<std::shared_ptr<Pinger>> ps;
  for (int i = 0; i < conns; ++i) {
    auto p = std::make_shared<Pinger>(loops.Next(), frame, run);
    p->sock.connect(Local(port));
    p->sock.set_option(asio::ip::tcp::no_delay(true));
    ps.push_back(p);
  }
  // Wait until every connection has made one round trip (all accepted).
  for (auto& p : ps) asio::post(p->sock.get_executor(), [p] { p->Go(); });
  for (auto& p : ps) {
    while (p->trips.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  auto sum = [&] {
    std::uint64_t s = 0;
    for (auto& p : ps) s += p->trips.load(std::memory_order_relaxed);
    return s;
  };
  // Counting starts only after warm-up, so setup is left out: 20000 trips in 2.0 s give 10000 per
  // second.
  const std::uint64_t before = sum();
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(window);
  const std::uint64_t after = sum();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  run.store(false);
  // Once done is set no operation is pending, so the close posted next cannot race a callback.
  for (auto& p : ps) {
    while (!p->done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (auto& p : ps) {
    asio::post(p->sock.get_executor(), [p] {
      std::error_code ec;
      p->sock.close(ec);
    });
  }
  // The measured secs is used rather than window, so oversleeping does not inflate the rate.
  return static_cast<double>(after - before) / secs;
}

struct Drainers::Conn : std::enable_shared_from_this<Conn> {
  explicit Conn(asio::io_context& io, std::shared_ptr<std::atomic<std::uint64_t>> b) : sock(io), bytes(std::move(b)) {}
  void Read() {
    sock.async_read_some(asio::buffer(buf), [self = shared_from_this()](const std::error_code& ec, std::size_t n) {
      if (ec) return;
      self->bytes->fetch_add(n, std::memory_order_relaxed);
      self->Read();
    });
  }
  asio::ip::tcp::socket sock;
  std::shared_ptr<std::atomic<std::uint64_t>> bytes;
  // 64 KiB per connection, so each Conn lives on the heap through make_shared.
  char buf[65536];
};

Drainers::Drainers(ClientLoops& loops, std::uint16_t port, int conns)
    : bytes_(std::make_shared<std::atomic<std::uint64_t>>(0)) {
  for (int i = 0; i < conns; ++i) {
    auto c = std::make_shared<Conn>(loops.Next(), bytes_);
    c->sock.connect(Local(port));
    // The handler's shared_ptr keeps the Conn alive until a read fails.
    asio::post(c->sock.get_executor(), [c] { c->Read(); });
    conns_.push_back(c);
  }
}

Drainers::~Drainers() {
  for (auto& c : conns_) {
    // Closing on the socket's loop makes the pending read fail, which drops the last handler
    // reference.
    asio::post(c->sock.get_executor(), [c] {
      std::error_code ec;
      c->sock.close(ec);
    });
  }
}

std::vector<int> OpenBare(std::uint16_t port, int conns) {
  std::vector<int> fds;
  for (int i = 0; i < conns; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      throw std::runtime_error("connect failed (raise ulimit -n?)");
    }
    fds.push_back(fd);
  }
  return fds;
}

void CloseAll(std::vector<int>& fds) {
  for (int fd : fds) ::close(fd);
  fds.clear();
}

}  // namespace load
