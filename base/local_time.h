#pragma once
// The broken-down local time of a moment, on POSIX and on Windows alike
// (Windows has localtime_s with its arguments swapped, no localtime_r).
#include <ctime>

namespace base {

// Thread-safe. Any thread.
inline std::tm LocalTime(std::time_t t) {
  std::tm tm{};
#ifdef _WIN32
  ::localtime_s(&tm, &t);
#else
  ::localtime_r(&t, &tm);
#endif
  return tm;
}

}  // namespace base
