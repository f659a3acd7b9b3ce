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

namespace orm {

struct ReportOptions {
  // Receives each finished report (it starts with "\n" and ends with "\n").
  // Empty: standard output. Called from whichever thread ran the statement.
  std::function<void(std::string_view)> sink;
  std::chrono::milliseconds slow_threshold{200};
};

}  // namespace orm
