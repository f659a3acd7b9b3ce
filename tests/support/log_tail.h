#pragma once
// Follows a growing log file from where it was last read, keeping only the
// lines a filter selects: for tests whose agent writes hundreds of
// megabytes of debug lines, where rereading the whole file at every poll
// would take minutes.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

class LogTail {
 public:
  using Filter = std::function<bool(std::string_view line)>;
  // Keeps every line that is not a debug line nor a packer line.
  static bool NotPerFrame(std::string_view line);

  explicit LogTail(std::string path, Filter keep = NotPerFrame);

  // Reads what was appended since the last call. Not thread-safe.
  void Poll();
  // Polls until a kept line contains text; false after the time limit.
  bool WaitFor(std::string_view text, std::chrono::milliseconds timeout);
  // Kept lines that contain text (after a Poll).
  std::size_t Count(std::string_view text) const;
  const std::vector<std::string>& Lines() const { return lines_; }
  std::uint64_t BytesRead() const { return offset_; }

 private:
  std::string path_;
  Filter keep_;
  std::uint64_t offset_ = 0;
  std::string partial_;
  std::vector<std::string> lines_;
};

}  // namespace testsupport
