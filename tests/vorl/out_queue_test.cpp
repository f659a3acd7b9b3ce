// The output queue on its own: whole frames in order, the cap, partial
// writes, closing and failing.
#include "vorl/out_queue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "vorl/send_budget.h"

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
  EXPECT_FALSE(q.Gather(bufs, 64));  // no frame was begun: nothing more is written
  EXPECT_EQ(q.Pending(), 0u);        // and the unwritten frames are freed at once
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

TEST(OutQueue, CutFinishesOnlyAFrameTheSocketHasBegun) {
  struct Case {
    const char* name;
    std::size_t taken;  // bytes the socket took before the cut (one write)
    std::string rest;   // what the writer still writes after the cut
  };
  // Frames "AAAA", "BBBB", "CCCC"; the cut comes while the write is made.
  const Case cases[] = {
      {"nothing begun", 0, ""},
      {"first begun", 2, "AA"},
      {"boundary", 4, ""},
      {"second begun", 5, "BBB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vorl::SendBudget budget(1 << 20);
    OutQueue q(1 << 20, &budget);
    for (const char* f : {"AAAA", "BBBB", "CCCC"}) q.Append(f);
    EXPECT_EQ(budget.Total(), 12u);
    std::vector<asio::const_buffer> bufs;
    ASSERT_TRUE(q.Gather(bufs, 64));
    EXPECT_TRUE(q.Cut());  // from another thread, while the writer holds the pieces
    EXPECT_FALSE(q.Cut());
    EXPECT_EQ(budget.Total(), 0u);  // the bytes leave the budget at once
    q.Consume(c.taken);
    EXPECT_EQ(q.Pending(), c.rest.size());
    EXPECT_EQ(q.Append("late"), Push::Refused);
    EXPECT_EQ(Drain(q, 1), c.rest);
    EXPECT_FALSE(q.Busy());
    EXPECT_FALSE(q.BeginClose());
  }
}

TEST(OutQueue, CutAtTheCapKeepsTheBegunFrameAndFreesTheRest) {
  vorl::SendBudget budget(1 << 20);
  OutQueue q(10, &budget, std::chrono::nanoseconds(0));
  EXPECT_EQ(q.Append("0123456789"), Push::StartWriter);
  std::vector<asio::const_buffer> bufs;
  ASSERT_TRUE(q.Gather(bufs, 64));
  q.Consume(3);
  EXPECT_EQ(q.Append("xxxx"), Push::OverLimit);
  EXPECT_EQ(budget.Total(), 0u);
  EXPECT_TRUE(q.BeginClose());  // the writer ends the frame before the close
  EXPECT_EQ(Drain(q, 4), "3456789");
  EXPECT_FALSE(q.Fail());  // a stall after the cut is not reported again
}

TEST(OutQueue, PeerStillTakingBytesMayHoldTwiceTheCap) {
  struct Case {
    const char* name;
    std::chrono::nanoseconds window;
    bool tookBytes;
    std::size_t frames;  // more 10-byte frames taken before OverLimit, cap 100
  };
  const Case cases[] = {
      {"took bytes just now", std::chrono::hours(1), true, 20},
      {"never took a byte", std::chrono::hours(1), false, 9},
      {"took bytes, too long ago", std::chrono::nanoseconds(0), true, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OutQueue q(100, nullptr, c.window);
    EXPECT_EQ(q.Append(std::string(10, 'a')), Push::StartWriter);
    if (c.tookBytes) {
      std::vector<asio::const_buffer> bufs;
      ASSERT_TRUE(q.Gather(bufs, 64));
      q.Consume(0);
      ASSERT_TRUE(q.Gather(bufs, 64));
      q.Consume(10);  // the socket took the first frame
    }
    std::size_t taken = 0;
    while (q.Append(std::string(10, 'b')) == Push::Queued) ++taken;
    EXPECT_EQ(taken, c.frames);
  }
}

TEST(OutQueue, RaisedCapTakesMore) {
  OutQueue q(20);
  EXPECT_EQ(q.Append(std::string(15, 'a')), Push::StartWriter);
  q.SetMaxBytes(1000);
  EXPECT_EQ(q.Append(std::string(500, 'b')), Push::Queued);
  EXPECT_EQ(q.MaxBytes(), 1000u);
}

// A connected pair whose sending side takes little before it is full.
struct SocketPair {
  SocketPair() {
    int fds[2];
    ok = ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0;
    if (!ok) return;
    out = fds[0];
    in = fds[1];
    const int small = 4096;
    ::setsockopt(out, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::setsockopt(in, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  }
  ~SocketPair() {
    if (ok) {
      ::close(out);
      ::close(in);
    }
  }
  std::string ReadAll() {
    std::string all;
    char buf[65536];
    for (;;) {
      const ssize_t n = ::recv(in, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) return all;
      all.append(buf, static_cast<std::size_t>(n));
    }
  }
  bool ok = false;
  int out = -1, in = -1;
};

TEST(OutQueue, IdleQueueWritesStraightToTheSocketAndQueuesOnlyTheRest) {
  SocketPair sp;
  ASSERT_TRUE(sp.ok);
  vorl::SendBudget budget(1 << 30);
  OutQueue q(1 << 30, &budget);
  EXPECT_EQ(q.Append("hello", sp.out), Push::Written);
  EXPECT_FALSE(q.Busy());
  EXPECT_EQ(sp.ReadAll(), "hello");

  // Larger than the socket takes: the rest is queued for the writer, and a
  // frame behind it never jumps ahead, even with the socket drained.
  const std::string big(1 << 20, 'x');
  EXPECT_EQ(q.Append(big, sp.out), Push::StartWriter);
  const std::size_t queued = q.Pending();
  EXPECT_GT(queued, 0u);
  EXPECT_LT(queued, big.size());  // the socket took the start
  EXPECT_EQ(budget.Total(), queued);
  std::string wire = sp.ReadAll();
  EXPECT_EQ(q.Append("tail", sp.out), Push::Queued);
  wire += Drain(q, 1000);
  EXPECT_TRUE(wire == big + "tail");
  EXPECT_EQ(budget.Total(), 0u);
  EXPECT_EQ(q.Append("again", sp.out), Push::Written);  // idle again: straight out
}

TEST(OutQueue, BatchToAnIdleQueueGoesOutInOneGatheringWriteWholeAndInOrder) {
  SocketPair sp;
  ASSERT_TRUE(sp.ok);
  OutQueue q(1 << 30);
  std::vector<std::string> batch;
  std::string want;
  for (int i = 0; i < 300; ++i) {
    batch.push_back("<" + std::to_string(i) + ">");
    want += batch.back();
  }
  const OutQueue::Pushed p = q.AppendMany(batch, sp.out);
  EXPECT_EQ(p.push, Push::Written);
  EXPECT_EQ(p.frames, batch.size());
  EXPECT_FALSE(q.Busy());
  EXPECT_EQ(sp.ReadAll(), want);

  // More than the socket takes: the rest is queued behind the part it took,
  // and a batch appended while a writer is due goes behind it.
  batch.assign(40, std::string(64 * 1024, 'a'));
  for (std::size_t i = 0; i < batch.size(); ++i) batch[i][0] = static_cast<char>('A' + i);
  want = std::accumulate(batch.begin(), batch.end(), std::string());
  const OutQueue::Pushed big = q.AppendMany(batch, sp.out);
  EXPECT_EQ(big.push, Push::StartWriter);
  EXPECT_EQ(big.frames, 40u);
  EXPECT_GT(q.Pending(), 0u);
  EXPECT_LT(q.Pending(), want.size());
  std::vector<std::string> tail{"x", "yz"};
  const OutQueue::Pushed behind = q.AppendMany(tail, sp.out);
  EXPECT_EQ(behind.push, Push::Queued);
  EXPECT_EQ(behind.frames, 2u);
  std::string wire = sp.ReadAll();
  wire += Drain(q, 5000);
  EXPECT_TRUE(wire == want + "xyz");
}

TEST(OutQueue, BatchCrossingTheCapTakesTheFramesBeforeItThenCutsOnce) {
  OutQueue q(100);
  std::vector<std::string> first{std::string(50, 'a')};
  EXPECT_EQ(q.AppendMany(first).push, Push::StartWriter);
  // 50 pending: two more 20-byte frames fit, the third would pass 100.
  std::vector<std::string> batch(5, std::string(20, 'b'));
  const OutQueue::Pushed p = q.AppendMany(batch);
  EXPECT_EQ(p.push, Push::OverLimit);
  EXPECT_EQ(p.frames, 2u);
  std::vector<std::string> later{"c"};
  EXPECT_EQ(q.AppendMany(later).push, Push::Refused);
  EXPECT_EQ(q.AppendMany(later).frames, 0u);
  EXPECT_EQ(q.Append("d"), Push::Refused);
}

TEST(OutQueue, BudgetIsChargedWhatTheQueueHoldsUntilItGoes) {
  vorl::SendBudget budget(1 << 20);
  {
    OutQueue q(1 << 20, &budget);
    q.Append(std::string(100, 'a'));
    q.Append(std::string(50, 'b'));
    EXPECT_EQ(budget.Total(), 150u);
    std::vector<asio::const_buffer> bufs;
    ASSERT_TRUE(q.Gather(bufs, 64));
    q.Consume(120);
    EXPECT_EQ(budget.Total(), 30u);
  }
  EXPECT_EQ(budget.Total(), 0u);  // the queue's end gives the rest back
  OutQueue failed(1 << 20, &budget);
  failed.Append("stuck");
  failed.Fail();
  EXPECT_EQ(budget.Total(), 0u);
}

// A connection as the budget sees it.
class FakeSheddable final : public vorl::Sheddable {
 public:
  FakeSheddable(vorl::SendBudget& b, std::string name, vorl::Standing s, std::size_t queued,
                std::vector<std::string>& shed)
      : budget_(b), name_(std::move(name)), standing_(s), queued_(queued), shed_(shed) {
    budget_.Charge(queued_);
  }
  std::size_t Queued() const override { return queued_; }
  vorl::Standing GetStanding() const override { return standing_; }
  void ShedForBound(std::size_t) override {
    budget_.Release(queued_);
    queued_ = 0;
    shed_.push_back(name_);
  }

 private:
  vorl::SendBudget& budget_;
  const std::string name_;
  const vorl::Standing standing_;
  std::size_t queued_;
  std::vector<std::string>& shed_;
};

TEST(SendBudget, OverTheBoundStopsGuestsThenMembersWithTheMostQueuedFirst) {
  struct Case {
    std::size_t bound;
    std::vector<std::string> shed;
  };
  // Queued: guests g10, g50, g0; members m100, m30; total 190.
  const Case cases[] = {
      {190, {}},
      {150, {"g50"}},
      {135, {"g50", "g10"}},
      {60, {"g50", "g10", "m100"}},
      {0, {"g50", "g10", "m100", "m30"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bound);
    vorl::SendBudget budget(c.bound);
    std::vector<std::string> shed;
    using vorl::Standing;
    std::vector<std::shared_ptr<FakeSheddable>> conns;
    std::uint64_t id = 0;
    for (auto [name, s, q] : {std::tuple{"g10", Standing::Guest, 10}, {"m100", Standing::Member, 100},
                              {"g50", Standing::Guest, 50}, {"g0", Standing::Guest, 0},
                              {"m30", Standing::Member, 30}}) {
      conns.push_back(std::make_shared<FakeSheddable>(budget, name, s, static_cast<std::size_t>(q), shed));
      budget.Enroll(++id, conns.back());
    }
    budget.Shed();
    EXPECT_EQ(shed, c.shed);
    EXPECT_LE(budget.Total(), c.bound);
  }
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
