#pragma once
// Captures standard error (where the log goes in tests) into a temporary
// file for the lifetime of the object, and lets a test wait for a line.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vorltest {

class LogCapture {
 public:
  LogCapture() {
    char name[] = "/tmp/vorl-log-XXXXXX";
    fd_ = ::mkstemp(name);
    ::unlink(name);
    std::fflush(stderr);
    saved_ = ::dup(2);
    ::dup2(fd_, 2);
  }
  ~LogCapture() {
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    ::close(fd_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string Text() const {
    std::string out;
    char buf[65536];
    off_t at = 0;
    for (;;) {
      const ssize_t n = ::pread(fd_, buf, sizeof buf, at);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
      at += n;
    }
    return out;
  }

  // Messages of the captured lines (the text after "file:line: ").
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    const std::string t = Text();
    std::size_t at = 0;
    while (at < t.size()) {
      std::size_t end = t.find('\n', at);
      if (end == std::string::npos) end = t.size();
      std::string_view line(t.data() + at, end - at);
      const std::size_t tag = line.find("] ");
      if (tag != std::string_view::npos) {
        const std::size_t msg = line.find(": ", tag);
        if (msg != std::string_view::npos) line.remove_prefix(msg + 2);
      }
      out.emplace_back(line);
      at = end + 1;
    }
    return out;
  }

  bool Contains(std::string_view s) const { return Text().find(s) != std::string::npos; }

  std::size_t Count(std::string_view s) const {
    const std::string t = Text();
    std::size_t n = 0;
    for (std::size_t at = t.find(s); at != std::string::npos; at = t.find(s, at + 1)) ++n;
    return n;
  }

  // Waits until s appears at least n times; false after the time limit.
  bool WaitFor(std::string_view s, std::size_t n = 1,
               std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (Count(s) < n) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

 private:
  int fd_ = -1;
  int saved_ = -1;
};

// Index of the first message containing s at or after from; -1 if none.
inline int FindLine(const std::vector<std::string>& lines, std::string_view s, int from = 0) {
  for (int i = from; i < static_cast<int>(lines.size()); ++i) {
    if (lines[static_cast<std::size_t>(i)].find(s) != std::string::npos) return i;
  }
  return -1;
}

}  // namespace vorltest
