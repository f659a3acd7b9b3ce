#include "vorl/out_queue.h"

#include <malloc.h>

#include <algorithm>

namespace vorl {
namespace {

// A backlog this large was many small frames, packed on several threads:
// once freed, the allocator keeps the pages in its arenas unless asked to
// give them back, and a client that never read would leave the agent's
// memory at its peak for good.
constexpr std::size_t kTrimAfter = 1 << 20;

}  // namespace

OutQueue::~OutQueue() {
  std::deque<std::string>().swap(frames_);
  if (peak_ >= kTrimAfter) ::malloc_trim(0);
}

OutQueue::Push OutQueue::Append(std::string frame) {
  std::lock_guard lk(mu_);
  if (state_ != State::Open) return Push::Refused;
  if (pending_ > 0 && pending_ + frame.size() > maxBytes_) {
    state_ = State::Failed;
    return Push::OverLimit;
  }
  pending_ += frame.size();
  peak_ = std::max(peak_, pending_);
  frames_.push_back(std::move(frame));
  if (writing_) return Push::Queued;
  writing_ = true;
  return Push::StartWriter;
}

bool OutQueue::Gather(std::vector<asio::const_buffer>& bufs, std::size_t maxBufs) {
  bufs.clear();
  std::lock_guard lk(mu_);
  if (state_ == State::Failed || frames_.empty()) {
    writing_ = false;
    return false;
  }
  std::size_t skip = offset_;
  for (const std::string& f : frames_) {
    if (bufs.size() == maxBufs) break;
    bufs.emplace_back(f.data() + skip, f.size() - skip);
    skip = 0;
  }
  return true;
}

void OutQueue::Consume(std::size_t n) {
  std::lock_guard lk(mu_);
  pending_ -= n;
  while (n > 0 && !frames_.empty()) {
    const std::size_t left = frames_.front().size() - offset_;
    if (n < left) {
      offset_ += n;
      return;
    }
    n -= left;
    offset_ = 0;
    frames_.pop_front();
  }
}

std::string OutQueue::FrontFrame() const {
  std::lock_guard lk(mu_);
  return frames_.empty() ? std::string() : frames_.front();
}

bool OutQueue::BeginClose() {
  std::lock_guard lk(mu_);
  if (state_ == State::Open) state_ = State::Closing;
  return writing_ && state_ != State::Failed;
}

bool OutQueue::Fail() {
  std::lock_guard lk(mu_);
  const bool first = state_ != State::Failed;
  state_ = State::Failed;
  return first;
}

bool OutQueue::Busy() const {
  std::lock_guard lk(mu_);
  return writing_;
}

std::size_t OutQueue::Pending() const {
  std::lock_guard lk(mu_);
  return pending_;
}

}  // namespace vorl
