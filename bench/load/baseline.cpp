/*
 * Provides the baselines for the load benches: an asio echo server and raw-socket listen and
 * accept helpers. EchoServer runs one single-threaded io_context per thread, each held open by a
 * work guard. It accepts on an ephemeral port and hands each accepted socket to the next context
 * in turn. Its destructor posts the acceptor's close, drops the guards, stops every loop and joins
 * the threads.
 */
#include "baseline.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/write.hpp>

namespace load {
namespace {

// Echoes each chunk back and starts the next read only once the write completes, so each
// connection has at most one read or write in flight.
struct EchoConn : std::enable_shared_from_this<EchoConn> {
  explicit EchoConn(asio::ip::tcp::socket s) : sock(std::move(s)) {}
  void Read() {
    sock.async_read_some(asio::buffer(buf), [self = shared_from_this()](const std::error_code& ec, std::size_t n) {
      if (ec) return;
      asio::async_write(self->sock, asio::buffer(self->buf, n), [self](const std::error_code& ec2, std::size_t) {
        if (!ec2) self->Read();
      });
    });
  }
  asio::ip::tcp::socket sock;
  char buf[1024];
};

}  // namespace

EchoServer::EchoServer(int threads) {
  for (int i = 0; i < threads; ++i) {
    // The concurrency hint of 1 matches the single thread that runs each context.
    ios_.push_back(std::make_unique<asio::io_context>(1));
    guards_.push_back(asio::make_work_guard(*ios_.back()));
  }
  acceptor_ = std::make_unique<asio::ip::tcp::acceptor>(
      *ios_[0], asio::ip::tcp::endpoint(asio::ip::make_address_v4("0.0.0.0"), 0));
  port_ = acceptor_->local_endpoint().port();
  Accept();
  for (auto& io : ios_) threads_.emplace_back([p = io.get()] { p->run(); });
}

EchoServer::~EchoServer() {
  asio::post(*ios_[0], [this] { acceptor_->close(); });
  guards_.clear();
  for (auto& io : ios_) io->stop();
  for (auto& t : threads_) t.join();
}

void EchoServer::Accept() {
  // Round-robin: with 4 threads, the fifth accepted socket (next_=4) lands on ios_[0] again.
  asio::io_context& io = *ios_[next_++ % ios_.size()];
  acceptor_->async_accept(io, [this](const std::error_code& ec, asio::ip::tcp::socket s) {
    if (ec) return;
    s.set_option(asio::ip::tcp::no_delay(true));
    std::make_shared<EchoConn>(std::move(s))->Read();
    Accept();
  });
}

int ListenRaw(std::uint16_t* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // Port 0 lets the kernel pick a free loopback port; getsockname then reads the chosen one back
  // into *port.
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd, 4096);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

// Blocks until n connections have been accepted, in arrival order, each with Nagle's algorithm
// disabled.
std::vector<int> AcceptRaw(int listenFd, int n) {
  std::vector<int> fds;
  for (int i = 0; i < n; ++i) {
    const int fd = ::accept(listenFd, nullptr, nullptr);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    fds.push_back(fd);
  }
  return fds;
}

}  // namespace load
