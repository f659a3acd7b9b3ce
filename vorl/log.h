#pragma once
// The framework's leveled logger. Every line: local date and time with
// microseconds, the level tag in brackets, the calling source file and line,
// then the message:
//   2026/12/17 11:02:03.123456 [INFO] vorl/server.cpp:88: Add Router msgID = 1
// All levels are written. Lines go to standard error until SwitchToFile.
#include <fmt/format.h>

#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

namespace vorl::log {

enum class Level { Debug, Info, Error };

// Writes one finished line. Any thread.
void Write(Level level, const char* file, int line, std::string_view msg);

template <class... Args>
void Logf(Level level, const char* file, int line, fmt::format_string<Args...> f, Args&&... args) {
  fmt::memory_buffer buf;
  fmt::format_to(std::back_inserter(buf), f, std::forward<Args>(args)...);
  Write(level, file, line, std::string_view(buf.data(), buf.size()));
}

// Moves the log to its file; only the first call counts (the TCP server
// layer calls it at the first server creation, with the configured values).
// An empty logFile keeps standard error. Otherwise lines go only to logFile
// under logDir, an empty logDir meaning "log" under the working directory
// (this default is applied here, not by callers); a logFile beginning with
// "/" is still taken under logDir. The directory is created with its
// parents now; the file is opened for appending at the first line, buffered,
// flushed every 5 seconds and rotated at each change of local date or at
// 64 MiB into a dated zip beside it; zips are kept 31 days. While the file
// cannot be opened each line goes to standard error, and opening is tried
// again at the next line. Any thread.
void SwitchToFile(const std::string& logDir, const std::string& logFile);

// Receives each finished line, "\n" included.
using LineSink = std::function<void(std::string_view line)>;

// For in-process tests: while a sink is installed, every line goes to it
// instead of standard error or the file. An empty sink restores the usual
// destination. Returns the sink it replaces, so that captures can nest.
// The sink is called under the logger's lock and must not log. Any thread.
LineSink SetLineSink(LineSink sink);

// Writes out what the log file's buffer holds. Any thread.
void Flush();

// Flushes the log and the standard streams, then ends the process at once
// with status, without running destructors (other threads may still be
// using globals). Any thread.
[[noreturn]] void FlushAndExit(int status);

}  // namespace vorl::log

#define VLOG_DEBUG(...) ::vorl::log::Logf(::vorl::log::Level::Debug, __FILE__, __LINE__, __VA_ARGS__)
#define VLOG_INFO(...) ::vorl::log::Logf(::vorl::log::Level::Info, __FILE__, __LINE__, __VA_ARGS__)
#define VLOG_ERROR(...) ::vorl::log::Logf(::vorl::log::Level::Error, __FILE__, __LINE__, __VA_ARGS__)
