/*
 * Connects a non-blocking loopback socket with a small receive buffer and floods it from a thread
 * of its own, never reading. The constructor connects, and Start launches Run only if that worked.
 * Run sends a fixed burst of encoded heartbeat frames round and round. It raises blocked_ when the
 * socket is full and ended_ when the peer drops it. The Wait methods poll those flags from the
 * test thread. The destructor sets quit_, joins the thread, then closes the descriptor.
 */
#include "support/flooder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fcntl.h>
#include <string>

#include "support/omc_client.h"

namespace testsupport {
namespace {

// Checks the predicate every 5 ms until it holds or the deadline passes. It tests before the
// deadline, so a flag that is already set returns true even with a zero timeout.
template <class Pred>
bool PollFor(Pred done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace

int ConnectSmallWindow(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  const int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

Flooder::Flooder(int port, std::size_t reqIdBytes) : reqIdBytes_(reqIdBytes) {
  const int fd = ConnectSmallWindow(port);
  if (fd < 0) return;
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  fd_ = fd;
}

Flooder::~Flooder() {
  quit_.store(true);
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

void Flooder::Start() {
  if (fd_ < 0 || thread_.joinable()) return;
  thread_ = std::thread([this] { Run(); });
}

void Flooder::Run() {
  // Up to 256 heartbeats (and 256 KiB) per write; the agent answers each one.
  const std::string pad(reqIdBytes_, '7');
  std::string burst;
  // Stops at 256 frames or once the burst reaches 256 KiB, whichever comes first. A large
  // reqIdBytes means fewer frames.
  for (int i = 0; i < 256 && burst.size() < 256 * 1024; ++i) burst += EncodeFrame(8, "hb;reqId=" + pad + std::to_string(i));
  std::size_t off = 0;
  while (!quit_.load()) {
    const ssize_t n = ::send(fd_, burst.data() + off, burst.size() - off, MSG_NOSIGNAL);
    if (n > 0) {
      sent_ += static_cast<std::uint64_t>(n);
      // Wrapping the offset lets a partial write resume mid-frame, so the stream stays an unbroken
      // repetition of whole frames.
      off = (off + static_cast<std::size_t>(n)) % burst.size();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      blocked_.store(true);
      pollfd p{fd_, POLLOUT, 0};
      ::poll(&p, 1, 50);
      continue;
    }
    // Any other error, or a zero return, ends the flood.
    break;  // reset or closed by the agent
  }
  // True only when the loop ended on its own, not because the destructor asked it to quit.
  ended_.store(!quit_.load());
}

bool Flooder::WaitBlocked(std::chrono::milliseconds timeout) const {
  return PollFor([this] { return blocked_.load(); }, timeout);
}

bool Flooder::WaitEnded(std::chrono::milliseconds timeout) const {
  return PollFor([this] { return ended_.load(); }, timeout);
}

}  // namespace testsupport
