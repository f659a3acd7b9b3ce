#include "vorl/log_sink.h"

#include <sys/stat.h>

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

// fopen with the path's native form: on Windows a narrow path would go
// through the ANSI code page and lose what it cannot show. Binary there, so
// lines end in "\n" as on Linux and the size count matches the file.
std::FILE* OpenAppend(const fs::path& p) {
#ifdef _WIN32
  return ::_wfopen(p.c_str(), L"ab");
#else
  return std::fopen(p.c_str(), "a");
#endif
}

}  // namespace

LogSink::LogSink(SinkOptions opts) : opts_(opts) {}

LogSink::~LogSink() {
  {
    std::lock_guard lk(houseMu_);
    stop_ = true;
  }
  houseCv_.notify_all();
  if (house_.joinable()) house_.join();
  std::lock_guard lk(mu_);
  file_.reset();
}

void LogSink::log(const spdlog::details::log_msg& msg) {
  // Formatted outside the lock into a buffer each thread keeps.
  thread_local fmt::memory_buffer line;
  line.clear();
  const int date = FormatLine(msg, line);

  std::lock_guard lk(mu_);
  if (lineSink_) {
    lineSink_(std::string_view(line.data(), line.size()));
    return;
  }
  if (path_.empty()) {
    WriteConsole(line.data(), line.size());
    return;
  }
  if (!file_ && !OpenLocked(date)) {
    WriteConsole(line.data(), line.size());
    return;
  }
  // Lines of several threads may arrive slightly out of time order, so only
  // a later date starts a new file.
  if (date > fileDate_ || (size_ > 0 && size_ + line.size() > opts_.maxFileSize)) {
    const bool moved = RotateLocked();
    if (!OpenLocked(date)) {
      WriteConsole(line.data(), line.size());
      return;
    }
    if (!moved) {  // the same file grows on; try again at the next limit
      size_ = 0;
      fileDate_ = date;
    }
  }
  std::fwrite(line.data(), 1, line.size(), file_.get());
  size_ += line.size();
}

void LogSink::flush() {
  std::lock_guard lk(mu_);
  if (file_) std::fflush(file_.get());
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
  house_ = std::thread(&LogSink::Housekeep, this);
}

std::function<void(std::string_view)> LogSink::SetLineSink(std::function<void(std::string_view)> lineSink) {
  std::lock_guard lk(mu_);
  std::swap(lineSink_, lineSink);
  return lineSink;
}

bool LogSink::OpenLocked(int today) {
  std::error_code ec;
  fs::create_directories(path_.parent_path(), ec);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> fp(OpenAppend(path_), &std::fclose);
  if (!fp) return false;
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(kFileBufferSize);
  std::setvbuf(fp.get(), buffer_.get(), _IOFBF, kFileBufferSize);
  struct stat st {};
  if (::fstat(fileno(fp.get()), &st) != 0) return false;
  size_ = static_cast<std::uint64_t>(st.st_size);
  // A file left from an earlier day is rotated under that day's date.
  fileDate_ = size_ > 0 ? LocalDate(st.st_mtime) : today;
  file_ = std::move(fp);
  return true;
}

bool LogSink::RotateLocked() {
  file_.reset();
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
  {
    std::lock_guard lk(houseMu_);
    archives_.push_back(Archive{aside});
  }
  houseCv_.notify_one();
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
  ArchiveLeftovers();
  RemoveOldArchives();
  auto next = std::chrono::steady_clock::now() + opts_.flushPeriod;
  std::unique_lock lk(houseMu_);
  for (;;) {
    houseCv_.wait_until(lk, next, [this] { return stop_ || !archives_.empty(); });
    std::vector<Archive> jobs;
    jobs.swap(archives_);
    const bool stopping = stop_;
    lk.unlock();
    const auto now = std::chrono::steady_clock::now();
    if (now >= next) {
      flush();
      next = now + opts_.flushPeriod;
    }
    for (const Archive& job : jobs) RunArchive(job);
    if (!jobs.empty()) RemoveOldArchives();
    if (stopping) return;
    lk.lock();
  }
}

void LogSink::RunArchive(const Archive& job) {
  const std::string zipPath = job.aside.string() + ".zip";
  if (auto err = zip::ZipFile(job.aside.string(), zipPath, job.aside.filename().string()); !err.ok()) {
    const std::string text = "log rotation: " + err.error().Text() + "\n";
    std::lock_guard lk(mu_);
    WriteConsole(text.data(), text.size());
    return;  // the moved-aside file stays as it is
  }
  std::error_code ec;
  fs::remove(job.aside, ec);
}

void LogSink::ArchiveLeftovers() {
  // A process that ended while archiving leaves the moved-aside file, and
  // possibly the archiver's temporary file, behind.
  const std::string prefix = path_.filename().string() + ".";
  const auto tempLimit = fs::file_time_type::clock::now() - std::chrono::hours(1);
  std::vector<fs::path> aside;
  std::error_code ec;
  for (fs::directory_iterator it(path_.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string rest = name.substr(prefix.size());
    // rest: yyyymmdd.N, or yyyymmdd.N.zip.XXXXXX for a temporary file
    if (rest.size() < 10 || rest.find_first_not_of("0123456789") != 8 || rest[8] != '.') continue;
    const auto tail = rest.substr(9);
    const auto seqEnd = tail.find_first_not_of("0123456789");
    if (seqEnd == 0) continue;
    std::error_code tec;
    if (seqEnd == std::string::npos) {
      aside.push_back(it->path());
    } else if (tail.compare(seqEnd, 5, ".zip.") == 0 && fs::last_write_time(it->path(), tec) < tempLimit && !tec) {
      fs::remove(it->path(), tec);
    }
  }
  for (const fs::path& p : aside) {
    std::error_code tec;
    if (fs::exists(fs::path(p.string() + ".zip"), tec)) {
      fs::remove(p, tec);  // archived already; only the removal was missed
    } else {
      RunArchive(Archive{p});
    }
  }
}

void LogSink::RemoveOldArchives() {
  // path_ is fixed before this thread starts.
  const std::string prefix = path_.filename().string() + ".";
  const auto limit = fs::file_time_type::clock::now() - std::chrono::hours(24) * opts_.keepDays;
  std::error_code ec;
  for (fs::directory_iterator it(path_.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - 4, 4, ".zip") != 0) {
      continue;
    }
    std::error_code tec;
    const auto mtime = fs::last_write_time(it->path(), tec);
    if (!tec && mtime < limit) fs::remove(it->path(), tec);
  }
}

}  // namespace vorl::log
