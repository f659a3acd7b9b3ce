// The two readings of alarmSeq side by side: the resynchronisation request
// and the alarm-file request must accept the same texts and differ only in
// the range they keep and in what a refused text becomes.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

#include "api/alarm_seq.h"
#include "api/req_sync_alarm.h"
#include "api/req_sync_alarm_file.h"

namespace {

constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMax32 = std::numeric_limits<std::int32_t>::max();

struct Row {
  const char* text;
  std::optional<std::int64_t> decimal;  // the text as a signed 64-bit decimal, if it is one
};

// Every kind of text either request may see: signs, zeros, both ends of
// both ranges, blanks, other notations and junk.
const Row kRows[] = {
    {"7", 7},
    {"+7", 7},
    {"-7", -7},
    {"007", 7},
    {"+0001", 1},
    {"-0001", -1},
    {"0", 0},
    {"+0", 0},
    {"-0", 0},
    {"1", 1},
    {"2147483647", kMax32},
    {"+2147483647", kMax32},
    {"2147483648", kMax32 + 1},
    {"-2147483648", -kMax32 - 1},
    {"9223372036854775807", kMax64},
    {"-9223372036854775808", kMin64},
    {"00000000000000000000009223372036854775807", kMax64},
    {"9223372036854775808", std::nullopt},
    {"-9223372036854775809", std::nullopt},
    {"99999999999999999999", std::nullopt},
    {"", std::nullopt},
    {"+", std::nullopt},
    {"-", std::nullopt},
    {"+-5", std::nullopt},
    {"-+5", std::nullopt},
    {"--5", std::nullopt},
    {"++5", std::nullopt},
    {" 5", std::nullopt},
    {"5 ", std::nullopt},
    {"\t5", std::nullopt},
    {"5\n", std::nullopt},
    {"1.5", std::nullopt},
    {"1e3", std::nullopt},
    {"0x10", std::nullopt},
    {"abc", std::nullopt},
    {"5a", std::nullopt},
    {"1,000", std::nullopt},
    {"\xef\xbc\x95", std::nullopt},  // a full-width digit five
};

TEST(AlarmSeqReadings, SameTextsAcceptedDifferentRangeAndFallback) {
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.text);
    // The one reading both are built on.
    EXPECT_EQ(api::ParseSignedDecimal(r.text), r.decimal);
    // The alarm-file request: any signed 64-bit decimal, else 0.
    EXPECT_EQ(api::ParseFileAlarmSeq(r.text), r.decimal.value_or(0));
    // The resynchronisation request: only 1 .. 2^31-1, else refused.
    std::optional<std::int32_t> want;
    if (r.decimal && *r.decimal >= 1 && *r.decimal <= kMax32) want = static_cast<std::int32_t>(*r.decimal);
    EXPECT_EQ(api::ParseAlarmSeq(r.text), want);
  }
}

}  // namespace
