#pragma once
// The open log file with its write buffer. Unlike stdio it knows which bytes
// reached the file: a failed write keeps the unwritten rest buffered for the
// next try, so a full disk neither loses nor tears the lines already taken.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

namespace vorl::log {

class LogFile {
 public:
  explicit LogFile(std::size_t bufferSize) : cap_(bufferSize) {}
  // Tries to write out the buffer, then closes.
  ~LogFile() { Close(); }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Opens path for appending (created if missing). False if it cannot.
  bool Open(const std::filesystem::path& path);
  // Writes out what it can of the buffer and closes; unwritten bytes are dropped.
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  // Size of the file when it was opened, and its modification time then.
  std::uint64_t OpenedSize() const { return openedSize_; }
  std::time_t OpenedMtime() const { return openedMtime_; }

  // Takes data whole, or not at all (false) when the buffer must be written
  // out first, or the data straight away, and the file takes none of it
  // (errno then tells why).
  bool Append(std::string_view data);
  // Writes out the buffer. On failure the unwritten rest stays buffered.
  bool Flush();
  bool HasPending() const { return !buf_.empty(); }

 private:
  // Writes data; returns the number of bytes the file took (all unless a
  // write failed).
  std::size_t WriteRaw(const char* data, std::size_t size);

  const std::size_t cap_;
  int fd_ = -1;
  std::string buf_;
  std::uint64_t openedSize_ = 0;
  std::time_t openedMtime_ = 0;
};

}  // namespace vorl::log
