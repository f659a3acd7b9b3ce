// The output queue on its own: whole frames in order, the cap, partial
// writes, closing and failing.
#include "vorl/out_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using vorl::OutQueue;
using Push = OutQueue::Push;

// Writes out everything the queue gathers, n bytes at a time at most, as a
// socket taking partial writes would.
std::string Drain(OutQueue& q, std::size_t step, std::size_t maxBufs = 64) {
  std::string wire;
  std::vector<asio::const_buffer> bufs;
  while (q.Gather(bufs, maxBufs)) {
    std::size_t take = step;
    for (const auto& b : bufs) {
      const std::size_t n = std::min(take, b.size());
      wire.append(static_cast<const char*>(b.data()), n);
      take -= n;
      if (take == 0) break;
    }
    q.Consume(step - take);
  }
  return wire;
}

TEST(OutQueue, FramesGoOutWholeAndInOrderThroughPartialWrites) {
  struct Case {
    std::size_t step, maxBufs;
  };
  for (const Case c : {Case{1, 64}, Case{7, 2}, Case{4096, 64}, Case{100000, 1}}) {
    SCOPED_TRACE(testing::Message() << "step " << c.step << " bufs " << c.maxBufs);
    OutQueue q(1 << 20);
    std::string want;
    for (int i = 0; i < 50; ++i) {
      std::string f = "<" + std::to_string(i) + std::string(static_cast<std::size_t>(i * 13), 'x') + ">";
      want += f;
      EXPECT_EQ(q.Append(std::move(f)), i == 0 ? Push::StartWriter : Push::Queued);
    }
    EXPECT_EQ(q.Pending(), want.size());
    EXPECT_EQ(Drain(q, c.step, c.maxBufs), want);
    EXPECT_EQ(q.Pending(), 0u);
    EXPECT_FALSE(q.Busy());
    // An idle queue asks for a writer again.
    EXPECT_EQ(q.Append("again"), Push::StartWriter);
  }
}

TEST(OutQueue, FrameThatWouldPassTheCapFailsTheQueueOnce) {
  OutQueue q(100);
  EXPECT_EQ(q.Append(std::string(60, 'a')), Push::StartWriter);
  EXPECT_EQ(q.Append(std::string(40, 'b')), Push::Queued);  // exactly at the cap
  EXPECT_EQ(q.Append("c"), Push::OverLimit);
  EXPECT_EQ(q.Append("d"), Push::Refused);  // reported once only
  EXPECT_FALSE(q.Fail());                   // already failed
  std::vector<asio::const_buffer> bufs;
  EXPECT_FALSE(q.Gather(bufs, 64));  // a failed queue writes nothing more
  EXPECT_EQ(q.Pending(), 100u);      // never more than the cap
}

TEST(OutQueue, OneFrameLargerThanTheCapPassesAlone) {
  OutQueue q(10);
  EXPECT_EQ(q.Append(std::string(50, 'a')), Push::StartWriter);
  EXPECT_EQ(q.Append("b"), Push::OverLimit);
}

TEST(OutQueue, ClosingKeepsQueuedBytesAndRefusesNewOnes) {
  OutQueue idle(1000);
  EXPECT_FALSE(idle.BeginClose());  // nothing to write: close at once
  EXPECT_EQ(idle.Append("x"), Push::Refused);

  OutQueue busy(1000);
  EXPECT_EQ(busy.Append("ack"), Push::StartWriter);
  EXPECT_EQ(busy.Append("result"), Push::Queued);
  EXPECT_TRUE(busy.BeginClose());  // wait for the writer
  EXPECT_EQ(busy.Append("late"), Push::Refused);
  EXPECT_EQ(Drain(busy, 3), "ackresult");
  EXPECT_FALSE(busy.Busy());
}

TEST(OutQueue, FailedQueueClosesAtOnce) {
  OutQueue q(1000);
  EXPECT_EQ(q.Append("stuck"), Push::StartWriter);
  EXPECT_TRUE(q.Fail());
  EXPECT_FALSE(q.BeginClose());  // nothing more will be written: do not wait
}

TEST(OutQueue, ConcurrentAppendersKeepEachOnesOrderAndEveryByte) {
  OutQueue q(std::size_t{1} << 30);
  constexpr int kThreads = 4, kEach = 2000;
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t) {
    ts.emplace_back([&q, t] {
      for (int i = 0; i < kEach; ++i) q.Append(std::to_string(t) + ":" + std::to_string(i) + ";");
    });
  }
  std::string wire;
  // The writer runs while the appenders append.
  while (wire.empty()) wire += Drain(q, 5);
  for (auto& t : ts) t.join();
  wire += Drain(q, 5);
  std::vector<int> next(kThreads, 0);
  std::size_t at = 0;
  int frames = 0;
  while (at < wire.size()) {
    const std::size_t colon = wire.find(':', at), semi = wire.find(';', at);
    ASSERT_NE(semi, std::string::npos);
    const int t = std::stoi(wire.substr(at, colon - at));
    const int i = std::stoi(wire.substr(colon + 1, semi - colon - 1));
    ASSERT_EQ(i, next[static_cast<std::size_t>(t)]++);
    at = semi + 1;
    ++frames;
  }
  EXPECT_EQ(frames, kThreads * kEach);
}

}  // namespace
