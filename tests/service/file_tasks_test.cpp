// The per-connection line of alarm-file tasks.
#include "service/file_tasks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.h"

namespace {

using namespace std::chrono_literals;
using service::FileTasks;

// A gate that tasks wait at until the test opens it.
class Gate {
 public:
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return open_; });
  }
  void Open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Polls until cond holds or 10 s passed.
template <class F>
bool Eventually(F cond) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

TEST(FileTasks, OneRunsAtATimeInOrderAndTheLineIsBounded) {
  FileTasks tasks(3);
  Gate gate;
  std::mutex mu;
  std::vector<int> order;
  std::atomic<int> running{0}, maxRunning{0};
  auto task = [&](int n) {
    return [&, n] {
      const int now = ++running;
      int seen = maxRunning.load();
      while (now > seen && !maxRunning.compare_exchange_weak(seen, now)) {
      }
      gate.Wait();
      {
        std::lock_guard lock(mu);
        order.push_back(n);
      }
      --running;
    };
  };
  for (int n = 1; n <= 3; ++n) {
    auto t = tasks.Reserve("a");
    ASSERT_TRUE(t) << n;
    std::move(*t).Submit(task(n), [] { return true; }, "connID=1");
  }
  EXPECT_FALSE(tasks.Reserve("a"));  // running 1, waiting 2: full
  {
    auto other = tasks.Reserve("b");  // another connection has its own line
    ASSERT_TRUE(other);
    EXPECT_EQ(tasks.Pending("b"), 1u);
  }
  EXPECT_EQ(tasks.Pending("b"), 0u);  // an unused place is given back
  gate.Open();
  ASSERT_TRUE(Eventually([&] { return tasks.Pending("a") == 0; }));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(maxRunning.load(), 1);
  EXPECT_TRUE(tasks.Reserve("a"));
}

// Tasks still waiting when their connection has ended never start; one
// line says so. A task that throws ends with one line, the process lives.
TEST(FileTasks, EndedConnectionDropsItsWaitingTasksAndFailuresStayInTheTask) {
  testsupport::LogCapture log;
  FileTasks tasks;
  Gate gate;
  std::atomic<bool> alive{true};
  std::atomic<int> ran{0};
  std::atomic<bool> started{false};
  auto t1 = tasks.Reserve("u1");
  ASSERT_TRUE(t1);
  std::move(*t1).Submit(
      [&] {
        started = true;
        gate.Wait();
        ++ran;
      },
      [&] { return alive.load(); }, "connID=7");
  for (int i = 0; i < 2; ++i) {
    auto t = tasks.Reserve("u1");
    ASSERT_TRUE(t);
    std::move(*t).Submit([&] { ++ran; }, [&] { return alive.load(); }, "connID=7");
  }
  ASSERT_TRUE(Eventually([&] { return started.load(); }));
  alive = false;  // the connection ends while the first task runs
  gate.Open();
  ASSERT_TRUE(Eventually([&] { return tasks.Pending("u1") == 0; }));
  EXPECT_EQ(ran.load(), 1);
  ASSERT_TRUE(Eventually([&] { return log.Contains("connID=7 has ended: 2 alarm-file request(s) dropped"); }))
      << log.Text();

  auto t = tasks.Reserve("u2");
  ASSERT_TRUE(t);
  std::move(*t).Submit([] { throw std::bad_alloc(); }, [] { return true; }, "connID=8");
  ASSERT_TRUE(Eventually([&] { return log.Contains("alarm file not written: std::bad_alloc"); })) << log.Text();
  auto after = tasks.Reserve("u2");
  ASSERT_TRUE(after);
  std::move(*after).Submit([&] { ++ran; }, [] { return true; }, "connID=8");
  ASSERT_TRUE(Eventually([&] { return ran.load() == 2; }));
}

// A connection that ends before its first task starts (here: while it
// waits for the agent's only place) has every task counted in the one
// drop line, the first included, and none of them runs.
TEST(FileTasks, ConnectionEndedBeforeItsFirstTaskStartedDropsThemAll) {
  testsupport::LogCapture log;
  FileTasks tasks(FileTasks::kMaxPerConnection, 1);
  Gate gate;
  std::atomic<bool> busy{false};
  std::atomic<bool> alive{true};
  std::atomic<int> ran{0};
  auto other = tasks.Reserve("u0");
  ASSERT_TRUE(other);
  std::move(*other).Submit(
      [&] {
        busy = true;
        gate.Wait();
      },
      [] { return true; }, "connID=6");
  ASSERT_TRUE(Eventually([&] { return busy.load(); }));
  for (int i = 0; i < 3; ++i) {
    auto t = tasks.Reserve("u1");
    ASSERT_TRUE(t);
    std::move(*t).Submit([&] { ++ran; }, [&] { return alive.load(); }, "connID=7");
  }
  alive = false;
  gate.Open();
  ASSERT_TRUE(Eventually([&] { return tasks.Pending("u1") == 0 && tasks.Running() == 0; }));
  ASSERT_TRUE(Eventually([&] { return log.Contains("connID=7 has ended: 3 alarm-file request(s) dropped"); }))
      << log.Text();
  EXPECT_EQ(log.Count("has ended: "), 1u) << log.Text();
  EXPECT_EQ(ran.load(), 0);
}

// Across connections only maxRunning tasks run at once; the others start
// as places free up, in the order they were submitted.
TEST(FileTasks, FewRunAtOnceAcrossConnectionsAndTheRestStartInOrder) {
  constexpr int kTasks = 5;
  FileTasks tasks(FileTasks::kMaxPerConnection, 2);
  Gate gates[kTasks];
  std::mutex mu;
  std::vector<int> started;
  std::atomic<int> running{0}, maxRunning{0};
  for (int n = 0; n < kTasks; ++n) {
    auto t = tasks.Reserve("c" + std::to_string(n));
    ASSERT_TRUE(t);
    std::move(*t).Submit(
        [&, n] {
          const int now = ++running;
          int seen = maxRunning.load();
          while (now > seen && !maxRunning.compare_exchange_weak(seen, now)) {
          }
          {
            std::lock_guard lock(mu);
            started.push_back(n);
          }
          gates[n].Wait();
          --running;
        },
        [] { return true; }, "connID=" + std::to_string(n));
  }
  auto count = [&] {
    std::lock_guard lock(mu);
    return started.size();
  };
  ASSERT_TRUE(Eventually([&] { return count() == 2; }));
  EXPECT_EQ(tasks.Running(), 2u);
  // The first two hold the places; each one that ends lets in the next.
  for (int n = 0; n < kTasks; ++n) {
    gates[n].Open();
    const std::size_t want = std::min(kTasks, n + 3);
    ASSERT_TRUE(Eventually([&] { return count() == want; })) << n;
    std::lock_guard lock(mu);
    for (std::size_t i = 2; i < started.size(); ++i) EXPECT_EQ(started[i], static_cast<int>(i)) << i;
  }
  ASSERT_TRUE(Eventually([&] { return tasks.Running() == 0; }));
  EXPECT_EQ(maxRunning.load(), 2);
}

}  // namespace
