#include "vorl/log_format.h"

#include <chrono>
#include <ctime>
#include <iterator>
#include <string_view>

#include "base/local_time.h"

namespace vorl::log {
namespace {

std::string_view Tag(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
    case spdlog::level::debug:
      return "[DEBUG]";
    case spdlog::level::info:
      return "[INFO]";
    case spdlog::level::warn:
      return "[WARN]";
    default:
      return "[ERROR]";
  }
}

// Local date and time down to the second, recomputed only when the second
// changes: localtime_r is the costly part of a line.
struct SecondCache {
  std::time_t second = -1;
  int date = 0;
  char text[32] = {};
  std::size_t len = 0;
};

}  // namespace

int FormatLine(const spdlog::details::log_msg& msg, fmt::memory_buffer& out) {
  thread_local SecondCache cache;
  using namespace std::chrono;
  const auto sinceEpoch = msg.time.time_since_epoch();
  const auto secs = duration_cast<seconds>(sinceEpoch);
  auto micros = duration_cast<microseconds>(sinceEpoch - secs).count();
  std::time_t second = static_cast<std::time_t>(secs.count());
  if (micros < 0) {  // before 1970: keep the fraction positive
    micros += 1000000;
    --second;
  }
  if (second != cache.second) {
    std::tm tm = base::LocalTime(second);
    cache.len = std::strftime(cache.text, sizeof cache.text, "%Y/%m/%d %H:%M:%S", &tm);
    cache.date = (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
    cache.second = second;
  }
  out.append(cache.text, cache.text + cache.len);
  fmt::format_to(std::back_inserter(out), ".{:06} {} {}:{}: ", micros, Tag(msg.level),
                 msg.source.filename ? msg.source.filename : "???", msg.source.line);
  out.append(msg.payload.data(), msg.payload.data() + msg.payload.size());
  // A message that ends its own line gets no second line end.
  if (msg.payload.size() == 0 || msg.payload.data()[msg.payload.size() - 1] != '\n') out.push_back('\n');
  return cache.date;
}

}  // namespace vorl::log
