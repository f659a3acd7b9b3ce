#include "vorl/interrupt.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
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

// Waits up to 10 s for the interrupt thread's name; 0 when the handler was
// installed before it, else a code that tells what went wrong.
int InstallAndCheck() {
  if (SigintCaught()) return 2;
  if (ThreadNamed(vorl::kInterruptThreadName)) return 3;
  vorl::InstallInterrupt();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!ThreadNamed(vorl::kInterruptThreadName) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  if (!ThreadNamed(vorl::kInterruptThreadName)) return 4;
  return SigintCaught() ? 0 : 5;
}

// Tests of the agent wait for the interrupt thread's name before they send
// SIGINT: the name must never be there before the handler. In a process of
// its own, as the handler stays for the process's life and another test of
// this program may have installed it.
TEST(Interrupt, ThreadNamedOnlyOnceTheHandlerIsInstalled) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, not a copy of this one
  EXPECT_EXIT(std::_Exit(InstallAndCheck()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
