#include "vorl/out_queue.h"

#include <limits.h>
#include <malloc.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>

#include "vorl/send_budget.h"

namespace vorl {
namespace {

// A backlog this large was many small frames, packed on several threads:
// once freed, the allocator keeps the pages in its arenas unless asked to
// give them back, and a client that never read would leave the agent's
// memory at its peak for good.
constexpr std::size_t kTrimAfter = 1 << 20;

}  // namespace

OutQueue::~OutQueue() {
  {
    std::lock_guard lk(mu_);
    Uncharge();
  }
  std::deque<std::string>().swap(frames_);
  if (peak_ >= kTrimAfter) ::malloc_trim(0);
}

void OutQueue::Uncharge() {
  if (budget_ != nullptr && charged_ > 0) budget_->Release(charged_);
  charged_ = 0;
}

void OutQueue::Trim() {
  if (gathered_) return;
  if (state_ == State::Failed || (state_ == State::Cut && offset_ == 0)) {
    std::deque<std::string>().swap(frames_);
    offset_ = 0;
    pending_ = 0;
  } else if (state_ == State::Cut && frames_.size() > 1) {
    // The socket has begun the front frame: only its rest still goes out.
    frames_.erase(frames_.begin() + 1, frames_.end());
    pending_ = frames_.front().size() - offset_;
  }
}

bool OutQueue::CutOverCap(std::size_t size) {
  if (pending_ == 0 || pending_ + size <= maxBytes_) return false;
  // Over the cap. A peer that took bytes just now is working through a
  // burst: it may go to twice the cap before it is cut off.
  const bool working =
      pending_ + size <= 2 * maxBytes_ && tookAny_ && std::chrono::steady_clock::now() - lastTaken_ < progressWindow_;
  if (working) return false;
  state_ = State::Cut;
  Uncharge();
  Trim();
  return true;
}

void OutQueue::Queue(std::string frame, std::size_t taken) {
  const std::size_t left = frame.size() - taken;
  pending_ += left;
  peak_ = std::max(peak_, pending_);
  if (budget_ != nullptr) budget_->Charge(left);
  charged_ += left;
  frames_.push_back(std::move(frame));
  if (taken > 0) offset_ = taken;  // only ever the front: the queue was empty
}

OutQueue::Push OutQueue::Append(std::string frame, int fd) {
  std::lock_guard lk(mu_);
  if (state_ != State::Open) return Push::Refused;
  const std::size_t size = frame.size();
  std::size_t taken = 0;
  if (fd >= 0 && !writing_ && frames_.empty()) {
    // Nothing ahead of this frame and no writer on the socket: the lock
    // keeps both so for the length of the send.
    const ssize_t n = ::send(fd, frame.data(), size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      taken = static_cast<std::size_t>(n);
      lastTaken_ = std::chrono::steady_clock::now();
      tookAny_ = true;
      if (taken == size) return Push::Written;
    }
  } else if (CutOverCap(size)) {
    return Push::OverLimit;
  }
  Queue(std::move(frame), taken);
  if (writing_) return Push::Queued;
  writing_ = true;
  return Push::StartWriter;
}

OutQueue::Pushed OutQueue::AppendMany(std::span<std::string> frames, int fd) {
  std::lock_guard lk(mu_);
  if (state_ != State::Open) return {Push::Refused, 0};
  std::size_t i = 0;
  std::size_t taken = 0;  // bytes of frames[i] the socket took
  if (fd >= 0 && !writing_ && frames_.empty() && !frames.empty()) {
    // As in Append: nothing ahead and no writer, for the length of the send.
    std::array<iovec, IOV_MAX> iov;
    const std::size_t count = std::min(frames.size(), iov.size());
    for (std::size_t k = 0; k < count; ++k) iov[k] = {frames[k].data(), frames[k].size()};
    msghdr msg{};
    msg.msg_iov = iov.data();
    msg.msg_iovlen = count;
    const ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      lastTaken_ = std::chrono::steady_clock::now();
      tookAny_ = true;
      auto left = static_cast<std::size_t>(n);
      while (i < count && left >= frames[i].size()) left -= frames[i++].size();
      taken = left;
      if (i == frames.size()) return {Push::Written, i};
    }
  }
  for (; i < frames.size(); ++i) {
    if (taken == 0 && CutOverCap(frames[i].size())) return {Push::OverLimit, i};
    Queue(std::move(frames[i]), taken);
    taken = 0;
  }
  if (writing_) return {Push::Queued, i};
  writing_ = true;
  return {Push::StartWriter, i};
}

bool OutQueue::Gather(std::vector<asio::const_buffer>& bufs, std::size_t maxBufs) {
  bufs.clear();
  std::lock_guard lk(mu_);
  Trim();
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
  gathered_ = true;
  return true;
}

void OutQueue::Consume(std::size_t n) {
  std::lock_guard lk(mu_);
  gathered_ = false;
  if (n > 0) {
    lastTaken_ = std::chrono::steady_clock::now();
    tookAny_ = true;
  }
  const std::size_t paid = std::min(n, charged_);
  if (budget_ != nullptr && paid > 0) budget_->Release(paid);
  charged_ -= paid;
  pending_ -= std::min(n, pending_);
  while (n > 0 && !frames_.empty()) {
    const std::size_t left = frames_.front().size() - offset_;
    if (n < left) {
      offset_ += n;
      break;
    }
    n -= left;
    offset_ = 0;
    frames_.pop_front();
  }
  Trim();
}

std::string OutQueue::FrontFrame() const {
  std::lock_guard lk(mu_);
  return frames_.empty() ? std::string() : frames_.front();
}

bool OutQueue::BeginClose() {
  std::lock_guard lk(mu_);
  if (state_ == State::Open) state_ = State::Closing;
  return writing_ && state_ != State::Failed && !frames_.empty();
}

bool OutQueue::Cut() {
  std::lock_guard lk(mu_);
  if (state_ == State::Cut || state_ == State::Failed) return false;
  state_ = State::Cut;
  Uncharge();
  Trim();
  return true;
}

bool OutQueue::Fail() {
  std::lock_guard lk(mu_);
  const bool first = state_ == State::Open || state_ == State::Closing;
  state_ = State::Failed;
  Uncharge();
  Trim();
  return first;
}

void OutQueue::SetMaxBytes(std::size_t maxBytes) {
  std::lock_guard lk(mu_);
  maxBytes_ = maxBytes;
}

std::size_t OutQueue::MaxBytes() const {
  std::lock_guard lk(mu_);
  return maxBytes_;
}

bool OutQueue::Busy() const {
  std::lock_guard lk(mu_);
  return writing_;
}

std::size_t OutQueue::Pending() const {
  std::lock_guard lk(mu_);
  return pending_;
}

std::size_t OutQueue::Charged() const {
  std::lock_guard lk(mu_);
  return charged_;
}

}  // namespace vorl
