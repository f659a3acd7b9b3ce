#pragma once
// Cuts one connection's byte stream into frames by a length field. The
// buffer holds at most one incomplete frame plus one read. With no length
// field (lengthFieldLength 0) every read is one frame.
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "vorl/iface.h"

namespace vorl {

class FrameCutter {
 public:
  explicit FrameCutter(const LengthField& rule);

  // Room for one read of at most n bytes at the end of the buffer.
  std::span<char> PrepareRead(std::size_t n);
  // Keeps the n bytes just read into the room of PrepareRead.
  void CommitRead(std::size_t n);

  // Takes the next whole frame off the buffer (the initial bytes to strip
  // already removed). The view stays valid until the next PrepareRead.
  // Throws std::length_error for a frame longer than the maximum or shorter
  // than its own length field. Nothing is consumed then.
  std::optional<std::string_view> Next();

  std::size_t Buffered() const { return end_ - begin_; }
  // Gives large buffers back once they hold nothing.
  void ShrinkIfIdle();

 private:
  std::uint64_t ReadLength(const char* p) const;

  LengthField rule_;
  std::unique_ptr<char[]> data_;
  std::size_t cap_ = 0;
  std::size_t begin_ = 0;  // first unconsumed byte
  std::size_t end_ = 0;    // one past the last buffered byte
};

}  // namespace vorl
