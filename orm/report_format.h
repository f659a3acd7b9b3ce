#pragma once
// orm's own: how DB formats and writes the reports that report.h
// describes. Nothing outside orm includes this.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "orm/source_loc.h"

namespace orm {

// Formats one report. rows < 0 prints as "-". Any thread.
std::string FormatReport(const SourceLoc& loc, std::string_view what,
                         std::chrono::nanoseconds elapsed, int64_t rows, std::string_view sql);

// Writes text to standard output in one piece. Any thread.
void WriteStdout(std::string_view text);

// Formats a report of an error outside a statement:
// "\n<date> <file:line>\n[error] <msg>\n". Any thread.
std::string FormatErrorReport(const SourceLoc& loc, std::string_view msg);

}  // namespace orm
