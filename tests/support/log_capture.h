#pragma once
// Captures the log's lines through the logger's line sink for the lifetime
// of the object, and lets a test wait for a line. Captures nest: the inner
// one takes the lines until it goes.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "vorl/log.h"

namespace testsupport {

class LogCapture {
 public:
  LogCapture() {
    prev_ = vorl::log::SetLineSink([s = state_](std::string_view line) {
      std::lock_guard lk(s->mu);
      s->text.append(line);
    });
  }
  ~LogCapture() { vorl::log::SetLineSink(std::move(prev_)); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string Text() const {
    std::lock_guard lk(state_->mu);
    return state_->text;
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
  // Shared with the installed sink, a copy of which the logger holds.
  struct State {
    std::mutex mu;
    std::string text;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  vorl::log::LineSink prev_;
};

// Index of the first message containing s at or after from; -1 if none.
inline int FindLine(const std::vector<std::string>& lines, std::string_view s, int from = 0) {
  for (int i = from; i < static_cast<int>(lines.size()); ++i) {
    if (lines[static_cast<std::size_t>(i)].find(s) != std::string::npos) return i;
  }
  return -1;
}

}  // namespace testsupport
