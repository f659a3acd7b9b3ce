/*
 * Builds and parses frames that share one layout: a 9-byte header (two-byte start sign, type byte,
 * four-byte time stamp, two-byte body length, each big-endian) followed by the body. The client
 * owns one socket in fd_, which is -1 when closed. Connect must succeed before SendRaw, Read,
 * WaitClosed or LocalAddr touch it. Read and WaitClosed each fix one steady-clock deadline and
 * poll against it, so slow or silent peers end in false or nullopt rather than a hang.
 */
#include "support/omc_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace testsupport {

std::string EncodeFrame(std::uint8_t type, const std::string& body, std::uint32_t timeStamp,
                        std::uint16_t startSign) {
  std::string f;
  f.reserve(9 + body.size());
  f.push_back(static_cast<char>(startSign >> 8));
  f.push_back(static_cast<char>(startSign & 0xFF));
  f.push_back(static_cast<char>(type));
  // The time stamp goes out high byte first; 0x01020304 becomes the bytes 01 02 03 04.
  for (int s = 24; s >= 0; s -= 8) f.push_back(static_cast<char>((timeStamp >> s) & 0xFF));
  auto len = static_cast<std::uint16_t>(body.size());
  f.push_back(static_cast<char>(len >> 8));
  f.push_back(static_cast<char>(len & 0xFF));
  f += body;
  return f;
}

OmcClient::~OmcClient() { Close(); }

void OmcClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool OmcClient::Connect(int port, std::chrono::milliseconds timeout) {
  // Dropping any earlier socket first lets the same client reconnect.
  Close();
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Each try needs a fresh socket, because a socket whose connect failed is closed below and not
    // reused.
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      // Disabling Nagle sends each small frame at once instead of holding it for more data.
      int one = 1;
      ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return true;
    }
    Close();
    // Retrying every 20 ms until the deadline lets a test connect to a server that is still
    // starting up.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    ::usleep(20000);
  }
}

bool OmcClient::SendRaw(const std::string& bytes) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE in
    // the test program; the loop resends the rest after partial writes.
    ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

bool OmcClient::ReadExact(char* p, std::size_t n, std::chrono::steady_clock::time_point deadline) {
  std::size_t got = 0;
  while (got < n) {
    // The time left is recomputed on every pass, so all recv calls for one buffer together stay
    // within the caller's deadline.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd pfd{fd_, POLLIN, 0};
    int r = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t k = ::recv(fd_, p + got, n - got, 0);
    if (k < 0 && errno == EINTR) continue;
    // A zero return means the peer closed, so a frame cut short by a close yields false.
    if (k <= 0) return false;
    got += static_cast<std::size_t>(k);
  }
  return true;
}

std::optional<Frame> OmcClient::Read(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  unsigned char h[9];
  // The header and the body share one deadline, so a whole frame takes at most the given timeout.
  if (!ReadExact(reinterpret_cast<char*>(h), 9, deadline)) return std::nullopt;
  Frame f;
  f.startSign = static_cast<std::uint16_t>((h[0] << 8) | h[1]);
  f.type = h[2];
  f.timeStamp = (std::uint32_t{h[3]} << 24) | (std::uint32_t{h[4]} << 16) | (std::uint32_t{h[5]} << 8) | h[6];
  std::size_t len = (std::size_t{h[7]} << 8) | h[8];
  f.body.resize(len);
  // A zero-length body needs no second read.
  if (len && !ReadExact(f.body.data(), len, deadline)) return std::nullopt;
  return f;
}

bool OmcClient::WaitClosed(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd pfd{fd_, POLLIN, 0};
    int r = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) return false;
    // Bytes that arrive before the close are read and thrown away, and the loop keeps waiting for
    // the end.
    ssize_t k = ::recv(fd_, buf, sizeof buf, 0);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return true;  // EOF or reset; data before it is skipped
  }
}

std::string OmcClient::LocalAddr() const {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
  char ip[INET_ADDRSTRLEN];
  ::inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
  return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
}

}  // namespace testsupport
