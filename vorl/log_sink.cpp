#include "vorl/log_sink.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>

#include "base/local_time.h"
#include "vorl/log_format.h"
#include "vorl/zip.h"

namespace vorl::log {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kFileBufferSize = 64 * 1024;

int LocalDate(std::time_t t) {
  std::tm tm = base::LocalTime(t);
  return (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

// One line of the sink's own, in the usual layout.
fmt::memory_buffer OwnLine(spdlog::level::level_enum level, int srcLine, std::string_view text) {
  const spdlog::details::log_msg msg(std::chrono::system_clock::now(), spdlog::source_loc{__FILE__, srcLine, ""},
                                     "vorl", level, spdlog::string_view_t(text.data(), text.size()));
  fmt::memory_buffer out;
  FormatLine(msg, out);
  return out;
}

}  // namespace

LogSink::LogSink(SinkOptions opts) : opts_(opts), file_(kFileBufferSize) {}

LogSink::~LogSink() {
  {
    std::lock_guard lk(houseMu_);
    stop_ = true;
  }
  houseCv_.notify_all();
  if (house_.joinable()) house_.join();
  archiver_.reset();  // zips what is queued; its reports take mu_
  std::lock_guard lk(mu_);
  file_.Close();
}

void LogSink::log(const spdlog::details::log_msg& msg) {
  // Formatted outside the lock into a buffer each thread keeps.
  thread_local fmt::memory_buffer line;
  line.clear();
  const int date = FormatLine(msg, line);
  const std::string_view text(line.data(), line.size());

  std::lock_guard lk(mu_);
  if (lineSink_) {
    lineSink_(text);
    return;
  }
  if (path_.empty()) {
    WriteConsole(line.data(), line.size());
    return;
  }
  if (!file_.IsOpen() && !OpenLocked(date)) {
    WriteConsole(line.data(), line.size());
    return;
  }
  // While the file takes nothing, neither rotate (each rotation would leave
  // an empty piece) nor write; the periodic flush finds when it takes again.
  if (failing_) {
    ++dropped_;
    return;
  }
  // Lines of several threads may arrive slightly out of time order, so only
  // a later date starts a new file.
  if (date > fileDate_ || (size_ > 0 && size_ + line.size() > opts_.maxFileSize)) {
    const bool moved = RotateLocked();
    if (failing_) {
      ++dropped_;
      return;
    }
    if (!file_.IsOpen() && !OpenLocked(date)) {
      WriteConsole(line.data(), line.size());
      return;
    }
    if (!moved) {  // the same file grows on; try again at the next limit
      size_ = 0;
      fileDate_ = date;
    }
  }
  if (!file_.Append(text)) {
    WriteFailedLocked(errno);
    ++dropped_;
    return;
  }
  size_ += line.size();
}

void LogSink::flush() {
  std::lock_guard lk(mu_);
  FlushLocked();
}

void LogSink::FlushLocked() {
  if (!file_.IsOpen()) return;
  if (!file_.Flush()) {
    if (!failing_) WriteFailedLocked(errno);
    return;
  }
  if (!failing_) return;
  failing_ = false;
  const auto line = OwnLine(spdlog::level::info, __LINE__,
                            fmt::format("log file {} written again; {} lines were dropped", path_.string(), dropped_));
  dropped_ = 0;
  WriteConsole(line.data(), line.size());
  const std::string_view text(line.data(), line.size());
  if (!file_.Append(text) || !file_.Flush()) {
    WriteFailedLocked(errno);
    return;
  }
  size_ += line.size();
}

void LogSink::WriteFailedLocked(int err) {
  failing_ = true;
  dropped_ = 0;
  const auto line = OwnLine(spdlog::level::err, __LINE__,
                            fmt::format("log file {} cannot be written: {}; lines are dropped until it can",
                                        path_.string(), std::error_code(err, std::generic_category()).message()));
  WriteConsole(line.data(), line.size());
}

void LogSink::SwitchToFile(const std::string& dir, const std::string& file) {
  std::lock_guard lk(mu_);
  if (switched_) return;
  switched_ = true;
  if (file.empty()) return;
  const auto rel = file.find_first_not_of('/');
  if (rel == std::string::npos) return;  // "/" alone names no file
  path_ = fs::path(dir.empty() ? std::string("log") : dir) / file.substr(rel);
  std::error_code ec;
  fs::create_directories(path_.parent_path(), ec);  // a failure shows at open
  ArchiverOptions ao;
  ao.threads = opts_.zipThreads;
  ao.maxWaiting = opts_.maxWaitingPieces;
  ao.deflateLevel = opts_.deflateLevel;
  ao.keepDays = opts_.keepDays;
  archiver_ = std::make_unique<LogArchiver>(path_, ao, [this](std::string_view text) {
    std::lock_guard report(mu_);
    WriteConsole(text.data(), text.size());
  });
  // Under mu_, so that no rotation runs while the leftovers are listed.
  archiver_->TakeLeftovers();
  house_ = std::thread(&LogSink::Housekeep, this);
}

std::function<void(std::string_view)> LogSink::SetLineSink(std::function<void(std::string_view)> lineSink) {
  std::lock_guard lk(mu_);
  std::swap(lineSink_, lineSink);
  return lineSink;
}

void LogSink::WaitArchived() {
  LogArchiver* archiver = nullptr;
  {
    std::lock_guard lk(mu_);
    archiver = archiver_.get();
  }
  if (archiver != nullptr) archiver->WaitIdle();
}

bool LogSink::OpenLocked(int today) {
  std::error_code ec;
  fs::create_directories(path_.parent_path(), ec);
  if (!file_.Open(path_)) return false;
  size_ = file_.OpenedSize();
  // A file left from an earlier day is rotated under that day's date.
  fileDate_ = size_ > 0 ? LocalDate(file_.OpenedMtime()) : today;
  return true;
}

bool LogSink::RotateLocked() {
  if (!file_.Flush()) {
    WriteFailedLocked(errno);
    return false;
  }
  file_.Close();
  const std::string base = path_.string() + "." + std::to_string(fileDate_) + ".";
  fs::path aside;
  std::error_code ec;
  for (int n = 1;; ++n) {
    aside = base + std::to_string(n);
    if (!fs::exists(aside, ec) && !fs::exists(fs::path(aside.string() + ".zip"), ec)) break;
  }
  fs::rename(path_, aside, ec);
  if (ec) {
    const std::string text = "log rotation: " + ec.message() + "\n";
    WriteConsole(text.data(), text.size());
    return false;
  }
  if (!archiver_->Add(aside)) {
    const std::string text = "log rotation: " + std::to_string(opts_.maxWaitingPieces) + " pieces wait to be zipped; " +
                             aside.string() + " is kept unzipped\n";
    WriteConsole(text.data(), text.size());
  }
  return true;
}

void LogSink::WriteConsole(const char* data, std::size_t size) {
  std::fwrite(data, 1, size, opts_.console);
#ifdef _WIN32
  // Windows buffers stderr when it is not a console; lines are to show at once.
  std::fflush(opts_.console);
#endif
}

void LogSink::Housekeep() {
  auto next = std::chrono::steady_clock::now() + opts_.flushPeriod;
  std::unique_lock lk(houseMu_);
  for (;;) {
    if (houseCv_.wait_until(lk, next, [this] { return stop_; })) return;
    lk.unlock();
    flush();  // also finds whether a failing file takes bytes again
    next = std::chrono::steady_clock::now() + opts_.flushPeriod;
    lk.lock();
  }
}

}  // namespace vorl::log
