/*
 * Keeps one connection's unread bytes in a single growable buffer between begin_ and end_, and
 * cuts whole frames off its front. A reader calls PrepareRead, reads into the returned span, calls
 * CommitRead, then calls Next until it yields nothing. Views from Next point into the buffer, so
 * the compaction or regrowth in PrepareRead invalidates them.
 */
#include "vorl/frame_cutter.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace vorl {

namespace {
constexpr std::size_t kKeepCapacity = 4096;
}

FrameCutter::FrameCutter(const LengthField& rule) : rule_(rule) {
  // A wider field would overflow the 64-bit length that ReadLength accumulates.
  if (rule_.lengthFieldLength > 8) throw std::invalid_argument("length field wider than 8 bytes");
}

std::span<char> FrameCutter::PrepareRead(std::size_t n) {
  // Leftover bytes move to the front before any growth, so the buffer needs room only for one
  // partial frame plus the read.
  if (begin_ == end_) {
    begin_ = end_ = 0;
  } else if (begin_ > 0) {
    std::memmove(data_.get(), data_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (cap_ - end_ < n) {
    std::size_t want = cap_ == 0 ? n : cap_;
    while (want - end_ < n) want *= 2;
    auto fresh = std::make_unique_for_overwrite<char[]>(want);
    if (end_ > 0) std::memcpy(fresh.get(), data_.get(), end_);
    data_ = std::move(fresh);
    cap_ = want;
  }
  return {data_.get() + end_, n};
}

void FrameCutter::CommitRead(std::size_t n) { end_ += n; }

std::uint64_t FrameCutter::ReadLength(const char* p) const {
  std::uint64_t v = 0;
  const std::uint32_t w = rule_.lengthFieldLength;
  for (std::uint32_t i = 0; i < w; ++i) {
    // Little-endian reads the field's last byte first, so it ends up most significant.
    const auto b = static_cast<std::uint64_t>(static_cast<unsigned char>(p[rule_.bigEndian ? i : w - 1 - i]));
    v = (v << 8) | b;
  }
  return v;
}

std::optional<std::string_view> FrameCutter::Next() {
  const std::size_t have = end_ - begin_;
  if (have == 0) return std::nullopt;
  const char* p = data_.get() + begin_;
  if (rule_.lengthFieldLength == 0) {  // no framing: one read, one frame
    begin_ = end_;
    return std::string_view(p, have);
  }
  const std::size_t headEnd = std::size_t{rule_.lengthFieldOffset} + rule_.lengthFieldLength;
  if (have < headEnd) return std::nullopt;
  // Signed 64-bit arithmetic: a 16- or 32-bit length plus the header never wraps.
  const std::int64_t frameLen = static_cast<std::int64_t>(headEnd) +
                                static_cast<std::int64_t>(ReadLength(p + rule_.lengthFieldOffset)) +
                                rule_.lengthAdjustment;
  // With offset 0, width 2, value 5 and adjustment -10, the length is 2 + 5 - 10 = -3, below
  // headEnd, so the frame is rejected; begin_ is untouched.
  if (frameLen < static_cast<std::int64_t>(headEnd) ||
      (rule_.maxFrameLength > 0 && static_cast<std::uint64_t>(frameLen) > rule_.maxFrameLength)) {
    throw std::length_error("frame length " + std::to_string(frameLen) + " out of range");
  }
  if (have < static_cast<std::size_t>(frameLen)) return std::nullopt;
  const std::size_t len = static_cast<std::size_t>(frameLen);
  // Strip is clamped to the frame, so an oversized initialBytesToStrip yields an empty view rather
  // than one past the frame.
  const std::size_t strip = std::min<std::size_t>(rule_.initialBytesToStrip, len);
  begin_ += len;
  return std::string_view(p + strip, len - strip);
}

void FrameCutter::ShrinkIfIdle() {
  // Only a fully consumed buffer is released; one holding a partial frame keeps its bytes.
  if (begin_ == end_ && cap_ > kKeepCapacity) {
    data_.reset();
    cap_ = 0;
    begin_ = end_ = 0;
  }
}

}  // namespace vorl
