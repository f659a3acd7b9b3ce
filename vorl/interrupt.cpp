#include "vorl/interrupt.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vorl {
namespace {

// The handler only writes a byte to a pipe; a watcher thread turns it into
// a condition-variable broadcast.
int gPipe[2] = {-1, -1};

extern "C" void OnSigint(int) {
  const int saved = errno;
  const char b = 1;
  [[maybe_unused]] ssize_t n = ::write(gPipe[1], &b, 1);
  errno = saved;
}

struct State {
  std::mutex mu;
  std::condition_variable cv;
  bool interrupted = false;  // guarded by mu
};

State& S() {
  static State s;
  return s;
}

void Deliver() {
  State& s = S();
  {
    std::lock_guard lk(s.mu);
    s.interrupted = true;
  }
  s.cv.notify_all();
}

void Watch() {
  // Named only now, after the handler is in place: a readiness mark that
  // holds under emulation too, where SigCgt shows the emulator's handlers.
  ::pthread_setname_np(::pthread_self(), kInterruptThreadName);
  char b;
  for (;;) {
    const ssize_t n = ::read(gPipe[0], &b, 1);
    if (n == 1) {
      Deliver();
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

}  // namespace

void InstallInterrupt() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (::pipe2(gPipe, O_CLOEXEC) != 0) return;
    struct sigaction sa {};
    sa.sa_handler = OnSigint;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    // A byte written before the watcher runs waits in the pipe.
    std::thread(Watch).detach();
  });
}

std::string WaitInterrupt() {
  InstallInterrupt();
  State& s = S();
  std::unique_lock lk(s.mu);
  s.cv.wait(lk, [&] { return s.interrupted; });
  return "interrupt";
}

void RaiseInterrupt() { Deliver(); }

}  // namespace vorl
