/*
 * Zips rotated log pieces on worker threads that take paths from a FIFO queue under mu_, zip each
 * one outside the lock and delete the piece only when its zip was written. When the queue is empty
 * and no worker is busy, that worker sweeps old archives and wakes WaitIdle through the same
 * condition variable. The destructor sets stop_ and joins, but workers leave only once the queue
 * is empty. TakeLeftovers rescans the directory at start.
 */
#include "vorl/log_archiver.h"

#include <chrono>
#include <system_error>
#include <utility>

#include "vorl/zip.h"

namespace vorl::log {
namespace fs = std::filesystem;

LogArchiver::LogArchiver(fs::path logPath, ArchiverOptions opts, std::function<void(std::string_view)> report)
    : logPath_(std::move(logPath)), opts_(opts), report_(std::move(report)) {
  for (int i = 0; i < opts_.threads; ++i) threads_.emplace_back(&LogArchiver::Run, this);
}

LogArchiver::~LogArchiver() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

bool LogArchiver::Add(const fs::path& piece) {
  {
    std::lock_guard lk(mu_);
    // Only waiting pieces count toward the bound: with maxWaiting 4 and four queued, a fifth Add
    // returns false even while others are being zipped.
    if (waiting_.size() >= opts_.maxWaiting) return false;
    waiting_.push_back(piece);
  }
  cv_.notify_one();
  return true;
}

void LogArchiver::WaitIdle() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [this] { return waiting_.empty() && busy_ == 0; });
}

void LogArchiver::Run() {
  std::unique_lock lk(mu_);
  for (;;) {
    cv_.wait(lk, [this] { return stop_ || !waiting_.empty(); });
    // The wait ends with an empty queue only when stop_ is set, so stopping never abandons queued
    // pieces.
    if (waiting_.empty()) return;  // stopping, and the queue is done
    const fs::path piece = std::move(waiting_.front());
    waiting_.pop_front();
    // Counted before the unlock so WaitIdle cannot see an idle state while a zip runs.
    ++busy_;
    lk.unlock();
    Zip(piece);
    lk.lock();
    --busy_;
    // Only the worker that finds the queue drained sweeps archives, outside the lock so Add is not
    // held up.
    const bool idle = waiting_.empty() && busy_ == 0;
    if (idle) {
      lk.unlock();
      RemoveOldArchives();
      lk.lock();
      cv_.notify_all();  // WaitIdle
    }
  }
}

void LogArchiver::Zip(const fs::path& piece) {
  // The archive lies beside the piece as "<piece>.zip" and holds one entry named after the piece's
  // file name.
  const std::string zipPath = piece.string() + ".zip";
  if (auto err = zip::ZipFile(piece.string(), zipPath, piece.filename().string(), opts_.deflateLevel); !err.ok()) {
    report_("log rotation: " + err.error().Text() + "\n");
    return;  // the piece stays as it is
  }
  std::error_code ec;
  fs::remove(piece, ec);
}

void LogArchiver::TakeLeftovers() {
  // A process that ended while archiving leaves the moved-aside file, and
  // possibly the archiver's temporary file, behind.
  const std::string prefix = logPath_.filename().string() + ".";
  // Only temporaries untouched for an hour count as stale.
  const auto tempLimit = fs::file_time_type::clock::now() - std::chrono::hours(1);
  std::vector<fs::path> aside;
  std::error_code ec;
  for (fs::directory_iterator it(logPath_.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string rest = name.substr(prefix.size());
    // rest: yyyymmdd.N, or yyyymmdd.N.zip.XXXXXX for a temporary file
    if (rest.size() < 10 || rest.find_first_not_of("0123456789") != 8 || rest[8] != '.') continue;
    const auto tail = rest.substr(9);
    const auto seqEnd = tail.find_first_not_of("0123456789");
    // No sequence digits after the dot, as in "12345678.x".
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
    } else if (!Add(p)) {
      // Once the queue refuses one piece it is full, so later pieces are not tried.
      break;  // the rest wait for a later start
    }
  }
  RemoveOldArchives();
}

void LogArchiver::RemoveOldArchives() {
  const std::string prefix = logPath_.filename().string() + ".";
  // With keepDays 31 the limit is 744 hours before now, compared against modification time.
  const auto limit = fs::file_time_type::clock::now() - std::chrono::hours(24) * opts_.keepDays;
  std::error_code ec;
  for (fs::directory_iterator it(logPath_.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Longer than prefix plus ".zip", so something lies between them.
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
