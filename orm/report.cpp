/*
 * Formats statement and error reports headed by the local time and the caller's file:line, and
 * writes report text to standard output under one mutex so reports from concurrent threads do not
 * interleave.
 */
#include "orm/report_format.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <ctime>
#include <mutex>

#include "base/local_time.h"

namespace orm {

std::string FormatReport(const SourceLoc& loc, std::string_view what,
                         std::chrono::nanoseconds elapsed, int64_t rows, std::string_view sql) {
  std::time_t now = std::time(nullptr);
  std::tm tm = base::LocalTime(now);
  // Nanoseconds shown as milliseconds with three decimals: 1234567 ns prints 1.235ms; a negative
  // rows count prints "-".
  const double ms = static_cast<double>(elapsed.count()) / 1e6;
  const std::string rows_text = rows < 0 ? "-" : std::to_string(rows);
  return fmt::format("\n{:%Y/%m/%d %H:%M:%S} {}:{} {}\n[{:.3f}ms] [rows:{}] {}\n", tm, loc.file_name(),
                     loc.line_number(), what, ms, rows_text, sql);
}

void WriteStdout(std::string_view text) {
  static std::mutex mu;
  std::lock_guard lock(mu);
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Flushed at once so each report reaches the output whole while the lock is held.
  std::fflush(stdout);
}

}  // namespace orm

namespace orm {

std::string FormatErrorReport(const SourceLoc& loc, std::string_view msg) {
  std::time_t now = std::time(nullptr);
  std::tm tm = base::LocalTime(now);
  return fmt::format("\n{:%Y/%m/%d %H:%M:%S} {}:{}\n[error] {}\n", tm, loc.file_name(), loc.line_number(), msg);
}

}  // namespace orm
