#pragma once
// The sink behind the framework's logger. It formats each line itself and
// writes it to standard error, or, once switched, to a log file that is
// buffered, flushed on a period, and rotated (moved aside under a dated
// name, zipped, started anew) at each change of local date or at a size
// limit. Rotated archives older than the keep period are removed.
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

namespace vorl::log {

struct SinkOptions {
  std::chrono::milliseconds flushPeriod{std::chrono::seconds(5)};
  std::uint64_t maxFileSize = 64ull << 20;
  int keepDays = 31;
  // Where lines go while no file is in use, or when it cannot be opened.
  std::FILE* console = stderr;
};

class LogSink final : public spdlog::sinks::sink {
 public:
  explicit LogSink(SinkOptions opts = {});
  // Stops the housekeeping thread after finishing queued archives, then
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

 private:
  struct Archive {
    std::filesystem::path aside;
  };

  bool OpenLocked(int today);
  // Closes the file and moves it aside for archiving; false if it stayed.
  bool RotateLocked();
  void WriteConsole(const char* data, std::size_t size);
  void Housekeep();
  void RunArchive(const Archive& job);
  void ArchiveLeftovers();
  void RemoveOldArchives();

  const SinkOptions opts_;

  // Guards everything below up to houseMu_; held once per line.
  std::mutex mu_;
  bool switched_ = false;
  std::filesystem::path path_;  // empty: console
  std::unique_ptr<char[]> buffer_;  // the file's stdio buffer; outlives file_
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_{nullptr, &std::fclose};
  std::uint64_t size_ = 0;
  int fileDate_ = 0;  // local date (yyyymmdd) of the lines in the file
  std::function<void(std::string_view)> lineSink_;

  // Guards the housekeeping thread's queue and stop flag.
  std::mutex houseMu_;
  std::condition_variable houseCv_;
  std::vector<Archive> archives_;
  bool stop_ = false;
  std::thread house_;
};

}  // namespace vorl::log
