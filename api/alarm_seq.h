#pragma once
// The one reading of an alarmSeq text. The resynchronisation and the
// alarm-file request accept the same texts; each keeps its own range and
// its own answer to a text that is not a number (ParseAlarmSeq,
// ParseFileAlarmSeq).
#include <cstdint>
#include <optional>
#include <string_view>

namespace api {

// text as a signed decimal: an optional "+" or "-", then decimal digits
// only (no blank, no other notation), within the signed 64-bit range;
// else none. Any thread.
std::optional<std::int64_t> ParseSignedDecimal(std::string_view text);

}  // namespace api
