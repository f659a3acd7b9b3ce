#include "support/self_connect.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>

namespace {

std::atomic<int> g_port{0};

}  // namespace

// Stands in for the C library's connect in the programs that use
// SelfConnect, and so for the client library's too.
extern "C" int connect(int fd, const sockaddr* addr, socklen_t len) {
  using Connect = int (*)(int, const sockaddr*, socklen_t);
  static const auto real = reinterpret_cast<Connect>(::dlsym(RTLD_NEXT, "connect"));
  const int port = g_port.load();
  if (port != 0 && addr != nullptr && addr->sa_family == AF_INET &&
      ntohs(reinterpret_cast<const sockaddr_in*>(addr)->sin_port) == port) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<std::uint16_t>(port));
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local);
  }
  return real(fd, addr, len);
}

namespace testsupport {

SelfConnect::SelfConnect(int port) { g_port = port; }
SelfConnect::~SelfConnect() { g_port = 0; }

}  // namespace testsupport
