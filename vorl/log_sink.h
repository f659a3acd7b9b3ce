#pragma once
// The sink behind the framework's logger. It formats each line itself and
// writes it to standard error, or, once switched, to a log file that is
// buffered, flushed on a period, and rotated (moved aside under a dated
// name, zipped, started anew) at each change of local date or at a size
// limit. Rotated archives older than the keep period are removed.
//
// When the file stops taking bytes (a full disk) the sink stops rotating and
// drops lines (counting them) until a periodic flush succeeds again. One
// error line on the console says when writing starts failing; one info line,
// on the console and in the file, says when it resumes and how many lines
// were dropped. The console cannot flood then, and the unwritten rest of the
// buffer is written first, so no line in the file is torn.
#include <spdlog/sinks/sink.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "vorl/log_archiver.h"
#include "vorl/log_file.h"

namespace vorl::log {

struct SinkOptions {
  std::chrono::milliseconds flushPeriod{std::chrono::seconds(5)};
  std::uint64_t maxFileSize = 64ull << 20;
  int keepDays = 31;
  // Where lines go while no file is in use, or when it cannot be opened.
  std::FILE* console = stderr;
  // Zipping of rotated pieces.
  int zipThreads = 2;
  std::size_t maxWaitingPieces = 4;
  int deflateLevel = 1;
};

class LogSink final : public spdlog::sinks::sink {
 public:
  explicit LogSink(SinkOptions opts = {});
  // Stops the housekeeping thread, finishes the queued archives, then
  // flushes and closes the file.
  ~LogSink() override;
  LogSink(const LogSink&) = delete;
  LogSink& operator=(const LogSink&) = delete;

  // Writes one line. Any thread.
  void log(const spdlog::details::log_msg& msg) override;
  // Writes out the file buffer (no fsync). Any thread.
  void flush() override;
  // The line layout is fixed; these do nothing.
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

  // Takes effect on the first call only. An empty file name keeps the
  // console; otherwise lines go only to file under dir (a leading "/" of
  // file does not escape dir). The directory is created here; the file is
  // opened for appending at the first line. Any thread.
  void SwitchToFile(const std::string& dir, const std::string& file);

  // While set, each line goes to lineSink instead (tests). Returns the
  // previous one. Any thread.
  std::function<void(std::string_view)> SetLineSink(std::function<void(std::string_view)> lineSink);

  // Blocks until no rotated piece waits or is being zipped (tests, bench).
  // Any thread.
  void WaitArchived();

 private:
  bool OpenLocked(int today);
  // Writes out the buffer, closes the file and moves it aside for
  // archiving; false if it stayed (then it is open again, or failing_).
  bool RotateLocked();
  void FlushLocked();
  void WriteFailedLocked(int err);
  void WriteConsole(const char* data, std::size_t size);
  void Housekeep();

  const SinkOptions opts_;

  // Guards everything below up to houseMu_; held once per line.
  std::mutex mu_;
  bool switched_ = false;
  std::filesystem::path path_;  // empty: console
  LogFile file_;
  std::uint64_t size_ = 0;
  int fileDate_ = 0;           // local date (yyyymmdd) of the lines in the file
  bool failing_ = false;       // the file stopped taking bytes
  std::uint64_t dropped_ = 0;  // lines dropped while failing_
  std::function<void(std::string_view)> lineSink_;
  // Created at the switch, before house_; used under mu_ to queue pieces.
  std::unique_ptr<LogArchiver> archiver_;

  // Guards the housekeeping thread's stop flag.
  std::mutex houseMu_;
  std::condition_variable houseCv_;
  bool stop_ = false;
  std::thread house_;
};

}  // namespace vorl::log
