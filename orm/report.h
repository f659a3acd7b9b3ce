#pragma once
// The report writer: every failed statement ("record not found" included)
// and every statement slower than the threshold is written as
//
//   \n<yyyy/mm/dd hh:mm:ss> <file:line> <error or SLOW SQL >= 200ms>
//   [<ms>ms] [rows:<n>] <SQL with the arguments shown quoted>
//
// on standard output by default. The SQL shown is for reading only.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "orm/source_loc.h"

namespace orm {

struct ReportOptions {
  // Receives each finished report (it starts with "\n" and ends with "\n").
  // Empty: standard output. Called from whichever thread ran the statement.
  std::function<void(std::string_view)> sink;
  std::chrono::milliseconds slow_threshold{200};
};

// Formats one report. rows < 0 prints as "-". Any thread.
std::string FormatReport(const SourceLoc& loc, std::string_view what,
                         std::chrono::nanoseconds elapsed, int64_t rows, std::string_view sql);

// Writes text to standard output in one piece. Any thread.
void WriteStdout(std::string_view text);

}  // namespace orm

namespace orm {

// Formats a report of an error outside a statement:
// "\n<date> <file:line>\n[error] <msg>\n". Any thread.
std::string FormatErrorReport(const SourceLoc& loc, std::string_view msg);

}  // namespace orm
