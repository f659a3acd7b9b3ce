#include "vorl/interrupt.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool ThreadNamed(const std::string& name) {
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "comm");
    std::string comm;
    if (std::getline(in, comm) && comm == name) return true;
  }
  return false;
}

bool SigintCaught() {
  struct sigaction old {};
  ::sigaction(SIGINT, nullptr, &old);
  return old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN;
}

// Tests of the agent wait for the interrupt thread's name before they send
// SIGINT: the name must never be there before the handler.
TEST(Interrupt, ThreadNamedOnlyOnceTheHandlerIsInstalled) {
  ASSERT_FALSE(SigintCaught());
  ASSERT_FALSE(ThreadNamed(vorl::kInterruptThreadName));
  vorl::InstallInterrupt();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!ThreadNamed(vorl::kInterruptThreadName) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(ThreadNamed(vorl::kInterruptThreadName));
  EXPECT_TRUE(SigintCaught());
}

}  // namespace
