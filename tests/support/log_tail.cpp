/*
 * Follows a log file across polls. Each Poll reopens the file and reads from the saved offset in 1
 * MiB chunks, then splits the text at newlines. The filter sees only complete lines, and the
 * unfinished tail waits in partial_ for the next read. WaitFor repeats Poll every 20 ms, and Count
 * searches only the lines kept so far.
 */
#include "support/log_tail.h"

#include <fcntl.h>
#include <unistd.h>

#include <thread>

namespace testsupport {

bool LogTail::NotPerFrame(std::string_view line) {
  return line.find("[DEBUG]") == std::string_view::npos && line.find("my pack: ") == std::string_view::npos;
}

LogTail::LogTail(std::string path, Filter keep) : path_(std::move(path)), keep_(std::move(keep)) {}

void LogTail::Poll() {
  const int fd = ::open(path_.c_str(), O_RDONLY);
  if (fd < 0) return;
  std::string buf(1 << 20, '\0');
  for (;;) {
    // Reads at the saved offset until pread returns 0 at end of file or fails, so one Poll takes
    // in all the data appended since the last one.
    const ssize_t n = ::pread(fd, buf.data(), buf.size(), static_cast<off_t>(offset_));
    if (n <= 0) break;
    offset_ += static_cast<std::uint64_t>(n);
    std::string_view chunk(buf.data(), static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = chunk.find('\n')) != std::string_view::npos;) {
      partial_.append(chunk.substr(0, nl));
      if (keep_(partial_)) lines_.push_back(partial_);
      partial_.clear();
      chunk.remove_prefix(nl + 1);
    }
    partial_.append(chunk);
  }
  ::close(fd);
}

bool LogTail::WaitFor(std::string_view text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    Poll();
    if (Count(text) > 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::size_t LogTail::Count(std::string_view text) const {
  std::size_t n = 0;
  // Counts matching lines, not occurrences: a line containing text twice adds one.
  for (const auto& l : lines_) n += l.find(text) != std::string::npos ? 1 : 0;
  return n;
}

}  // namespace testsupport
