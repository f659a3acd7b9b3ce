/*
 * Parses an alarmSeq text as a signed 64-bit decimal; the resynchronisation and alarm-file readers
 * each apply their own range to the result.
 */
#include "api/alarm_seq.h"

#include <charconv>

namespace api {

std::optional<std::int64_t> ParseSignedDecimal(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  // Checking every character first refuses texts like "+-5", which would otherwise parse as -5
  // once the "+" is dropped.
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // from_chars takes a leading "-" but not "+".
  if (text.front() == '+') text.remove_prefix(1);
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // A value outside the 64-bit range fails here as out of range, so "9223372036854775808" gives
  // none.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

}  // namespace api
