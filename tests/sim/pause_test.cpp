// The simulator's pause: a real one, taken by default.
#include "sim/pause.h"

#include <gtest/gtest.h>

#include <chrono>

#include "sim/data_mock.h"

namespace {
using namespace std::chrono_literals;

// A sleep never ends early, so only the lower bound is checked.
TEST(PauseFor, BlocksAtLeastTheGivenTime) {
  for (const auto d : {std::chrono::nanoseconds(10us), std::chrono::nanoseconds(2ms)}) {
    const auto start = std::chrono::steady_clock::now();
    sim::PauseFor(d);
    EXPECT_GE(std::chrono::steady_clock::now() - start, d);
  }
}

TEST(PauseFor, ZeroAndNegativeReturn) {
  sim::PauseFor(0ns);
  sim::PauseFor(-5ns);
}

// The program's options: 10 microseconds through PauseFor.
TEST(MockOptions, DefaultPauseIsTenMicrosecondsThroughPauseFor) {
  const sim::MockOptions opt;
  EXPECT_EQ(opt.pause, 10us);
  using Fn = void (*)(std::chrono::nanoseconds);
  const Fn* fn = opt.sleep.target<Fn>();
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(*fn, &sim::PauseFor);
}

}  // namespace
