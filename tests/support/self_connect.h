#pragma once
// Provokes a TCP connection to itself: while a SelfConnect lives, a connect
// of this test program (the client library's included) to 127.0.0.1:<port>
// first binds the socket to that same port, so that the kernel connects it
// to itself when nothing listens there. Linux only.
namespace testsupport {

class SelfConnect {
 public:
  explicit SelfConnect(int port);
  ~SelfConnect();
  SelfConnect(const SelfConnect&) = delete;
  SelfConnect& operator=(const SelfConnect&) = delete;
};

}  // namespace testsupport
