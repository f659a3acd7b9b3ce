// quelvane: the northbound alarm interface agent.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "conf/conf.h"
#include "db/mysql.h"
#include "vorl/flags.h"
#include "vorl/log.h"
#include "vorl/settings.h"

namespace {

// SIGINT is blocked in every thread from the first line of main on (threads
// inherit the mask), and one watcher thread takes it with sigwait. Before
// start-up has finished an interrupt ends the process the default way;
// afterwards it logs the exit line and ends with status 0. Other signals
// keep their default action (SIGTERM ends the process without a line).
class InterruptWatch {
 public:
  InterruptWatch() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    thread_ = std::thread([this] { Run(); });
  }

  // Main thread: from now on an interrupt ends the process with the exit
  // line. Never returns.
  [[noreturn]] void Wait() {
    ready_.store(true);
    thread_.join();
    for (;;) pause();  // not reached: the watcher ends the process
  }

 private:
  void Run() {
    int sig = 0;
    while (sigwait(&set_, &sig) != 0) {
    }
    if (!ready_.load()) {
      // Still starting: die of the signal as an unhandled interrupt would.
      signal(SIGINT, SIG_DFL);
      pthread_sigmask(SIG_UNBLOCK, &set_, nullptr);
      raise(SIGINT);
    }
    VLOG_INFO("===exit=== {}", "interrupt");
    vorl::log::FlushAndExit(0);
  }

  sigset_t set_{};
  std::atomic<bool> ready_{false};
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  InterruptWatch interrupt;

  // 1. Command line and the framework's own reading of the file.
  const std::string path = vorl::flags::ConfigPathFromArgs(argc, argv);
  vorl::settings::LoadOrExit(path);

  // 2. The agent's configuration.
  conf::Init(path);

  // 3. The database pool into the global client.
  if (auto err = db::Init(conf::OmcConf.Mysql)) {
    std::fprintf(stderr, "%s\n", err->Text().c_str());
    vorl::log::FlushAndExit(2);
  }

  // 4-6. Channel managers, then one TCP server and one real-time task per
  // channel, in configuration order: added with the TCP server layer.

  // 7. Wait for the interrupt.
  interrupt.Wait();
}
