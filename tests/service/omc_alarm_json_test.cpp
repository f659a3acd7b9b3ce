#include <gtest/gtest.h>

#include <climits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "service/omc_alarm.h"

namespace {

using service::GenAlarm;
using service::OmcAlarm;

// The whole object for an alarm whose only non-empty field is the title.
std::string WithTitle(const std::string& encodedTitle) {
  // encodedTitle must already be a quoted JSON string. Every other field holds its default:
  // numbers are 0 and strings are empty. AId never appears. The result also serves as the size
  // baseline for the long-text test.
  return R"({"alarmSeq":0,"alarmTitle":)" + encodedTitle +
         R"(,"alarmStatus":0,"alarmType":"","origSeverity":0,"eventTime":"","alarmId":"",)"
         R"("specificProblemID":"","specificProblem":"","neUID":"","neName":"","neType":"",)"
         R"("objectUID":"","objectName":"","objectType":"","locationInfo":"","addInfo":"",)"
         R"("PVFlag":"","province":""})";
}

TEST(GenAlarm, EmptyAlarmHasAllKeysInOrder) {
  OmcAlarm a;
  a.AId = 99;  // never serialised
  EXPECT_EQ(GenAlarm(a), WithTitle(R"("")"));
}

// The apostrophe in addInfo and the slash in locationInfo come out unescaped.
TEST(GenAlarm, FullAlarmExactBytes) {
  OmcAlarm a;
  a.AId = 123456789;
  a.AlarmSeq = 42;
  a.AlarmTitle = "NE disconnected";
  a.AlarmStatus = 1;
  a.AlarmType = "communication";
  a.OrigSeverity = 2;
  a.EventTime = "2024-03-05 07:08:09";
  a.AlarmId = "A-1";
  a.SpecificProblemID = "1001";
  a.SpecificProblem = "link down";
  a.NeUID = "SZ_01";
  a.NeName = "smf-1";
  a.NeType = "SMF";
  a.ObjectUID = "obj-7";
  a.ObjectName = "smf-1";
  a.ObjectType = "board";
  a.LocationInfo = "rack=1/slot=2";
  a.AddInfo = "it's";
  a.PVFlag = "PV";
  a.Province = "GD";
  EXPECT_EQ(GenAlarm(a),
            R"({"alarmSeq":42,"alarmTitle":"NE disconnected","alarmStatus":1,"alarmType":"communication",)"
            R"("origSeverity":2,"eventTime":"2024-03-05 07:08:09","alarmId":"A-1","specificProblemID":"1001",)"
            R"("specificProblem":"link down","neUID":"SZ_01","neName":"smf-1","neType":"SMF",)"
            R"("objectUID":"obj-7","objectName":"smf-1","objectType":"board",)"
            R"("locationInfo":"rack=1/slot=2","addInfo":"it's","PVFlag":"PV","province":"GD"})");
}

TEST(GenAlarm, Numbers) {
  const std::pair<std::int32_t, const char*> cases[] = {
      {0, "0"}, {-1, "-1"}, {7, "7"}, {INT32_MAX, "2147483647"}, {INT32_MIN, "-2147483648"}};
  for (const auto& [v, text] : cases) {
    OmcAlarm a;
    a.AlarmSeq = v;
    a.AlarmStatus = v;
    a.OrigSeverity = v;
    const std::string out = GenAlarm(a);
    const std::string t = text;
    // Each value is found between its own key and the next key, so extra quoting, padding or a
    // wrong sign on INT32_MIN would fail.
    EXPECT_NE(out.find("{\"alarmSeq\":" + t + ",\"alarmTitle\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"alarmStatus\":" + t + ",\"alarmType\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"origSeverity\":" + t + ",\"eventTime\""), std::string::npos) << out;
  }
}

TEST(GenAlarm, StringEscapes) {
  struct Case {
    std::string in;
    std::string want;  // the JSON string, quotes included
  };
  const Case cases[] = {
      {"plain text", R"("plain text")"},
      {"a\"b<c\nd", R"("a\"b\u003cc\nd")"},
      {"x>y&z", R"("x\u003ey\u0026z")"},
      {"back\\slash", R"("back\\slash")"},
      {"\r\t", R"("\r\t")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"\x01\x08\x0b\x0c\x1b\x1f", R"("\u0001\u0008\u000b\u000c\u001b\u001f")"},
      {"\x7f/'", "\"\x7f/'\""},
      {"\xe5\x91\x8a\xe8\xad\xa6", "\"\xe5\x91\x8a\xe8\xad\xa6\""},           // Chinese, raw
      {"\xc3\xa4", "\"\xc3\xa4\""},                                           // 2-byte, raw
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},                           // 4-byte, raw
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},                                   // a real U+FFFD, raw
      {"\xe2\x80\xaa", "\"\xe2\x80\xaa\""},                                   // U+202A, raw
      {"\xe2\x80\xa8|\xe2\x80\xa9", R"("\u2028|\u2029")"},
      {"\xff", R"("\ufffd")"},
      {"a\xff" "b", R"("a\ufffdb")"},
      {"\x80" "abc", R"("\ufffdabc")"},
      {"\xe2\x80", R"("\ufffd\ufffd")"},                                      // truncated at the end
      {"\xe2\x80" "A", R"("\ufffd\ufffdA")"},                                 // truncated, ASCII kept
      {"\xe2" "A", R"("\ufffdA")"},
      {"\xf0\x9f\x98", R"("\ufffd\ufffd\ufffd")"},
      {"\xf0\x9f\x98" "\xe5\x91\x8a", "\"\\ufffd\\ufffd\\ufffd\xe5\x91\x8a\""},  // valid char after
      {"\xc0\x80", R"("\ufffd\ufffd")"},                                      // overlong NUL
      {"\xc1\xbf", R"("\ufffd\ufffd")"},
      {"\xe0\x9f\x80", R"("\ufffd\ufffd\ufffd")"},                            // overlong 3-byte
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},                            // surrogate
      {"\xed\x9f\xbf", "\"\xed\x9f\xbf\""},                                   // U+D7FF, raw
      {"\xf0\x8f\xbf\xbf", R"("\ufffd\ufffd\ufffd\ufffd")"},                  // overlong 4-byte
      {"\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},                           // U+10FFFF, raw
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},                  // above U+10FFFF
      {"\xf5\x80\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"\xe2\x80\xa8\xff<", R"("\u2028\ufffd\u003c")"},
  };
  // Only the title varies, so the whole output can be compared with WithTitle.
  for (const auto& c : cases) {
    OmcAlarm a;
    a.AlarmTitle = c.in;
    EXPECT_EQ(GenAlarm(a), WithTitle(c.want)) << "input: " << testing::PrintToString(c.in);
  }
}

TEST(GenAlarm, EveryStringFieldIsEscaped) {
  OmcAlarm a;
  // All sixteen string fields get the same three bytes, so exactly sixteen copies of their escaped
  // form must appear.
  for (std::string* f : {&a.AlarmTitle, &a.AlarmType, &a.EventTime, &a.AlarmId, &a.SpecificProblemID,
                         &a.SpecificProblem, &a.NeUID, &a.NeName, &a.NeType, &a.ObjectUID,
                         &a.ObjectName, &a.ObjectType, &a.LocationInfo, &a.AddInfo, &a.PVFlag,
                         &a.Province}) {
    *f = "<\"\xff";
  }
  const std::string out = GenAlarm(a);
  std::size_t count = 0;
  // pos is advanced by one after each hit, so the same occurrence is never counted twice.
  for (std::size_t pos = 0; (pos = out.find(R"("\u003c\"\ufffd")", pos)) != std::string::npos; ++pos) {
    ++count;
  }
  EXPECT_EQ(count, 16u) << out;
}

// nlohmann's dump refuses invalid UTF-8 by throwing.
bool IsValidUtf8(const std::string& s) {
  try {
    (void)nlohmann::json(s).dump();
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

// Random bytes: the output is always JSON that a strict parser accepts, with
// the nineteen keys, and valid input comes back unchanged.
TEST(GenAlarm, RandomInputStaysValidJson) {
  // A fixed seed makes any failing title reproducible.
  std::mt19937 rng(12345);
  // Fragments are joined at random, so both valid and invalid sequences arise. For example, "\xc3"
  // followed by "\xa4" makes a valid two-byte character, while either one alone is invalid.
  const std::string pieces[] = {"a", "<", "\"", "\\", "\n", "\x01", "\x7f", "\xff", "\x80",
                                "\xe2\x80", "\xe2\x80\xa8", "\xe5\x91\x8a", "\xf0\x9f\x98\x80",
                                "\xed\xa0\x80", "\xc3", "\xa4", " ", "/"};
  for (int round = 0; round < 2000; ++round) {
    std::string title;
    // From 0 to 11 pieces, so empty titles are covered too.
    const int n = static_cast<int>(rng() % 12);
    for (int k = 0; k < n; ++k) title += pieces[rng() % std::size(pieces)];
    OmcAlarm a;
    a.AlarmTitle = title;
    // The cast of a random 32-bit value yields negative sequence numbers as well.
    a.AlarmSeq = static_cast<std::int32_t>(rng());
    const std::string out = GenAlarm(a);
    nlohmann::json j;
    ASSERT_NO_THROW(j = nlohmann::json::parse(out)) << testing::PrintToString(title);
    EXPECT_EQ(j.size(), 19u);
    EXPECT_EQ(j["alarmSeq"].get<std::int32_t>(), a.AlarmSeq);
    // A newline in the input must always come out escaped, never raw.
    EXPECT_EQ(out.find('\n'), std::string::npos);
    // Only valid titles can round-trip; invalid bytes come back as U+FFFD.
    if (IsValidUtf8(title)) {
      EXPECT_EQ(j["alarmTitle"].get<std::string>(), title);
    }
  }
}

}  // namespace

namespace {

// Long texts take the word-at-a-time path and, past the scratch limit, a
// buffer of their own; the bytes must not depend on either.
TEST(GenAlarm, LongTextsMatchShortOnes) {
  // Each repetition is 14 input bytes and 25 output bytes, so 50000 repetitions feed 700000 bytes
  // through the long-text path.
  for (std::size_t reps : {1u, 7u, 100u, 50000u}) {
    std::string in, want;
    for (std::size_t k = 0; k < reps; ++k) {
      in += "abcdefg<h\xe5\x91\x8a\xff\"";
      want += "abcdefg\\u003ch\xe5\x91\x8a\\ufffd\\\"";
    }
    OmcAlarm a;
    a.AddInfo = in;
    const std::string out = GenAlarm(a);
    EXPECT_NE(out.find("\"addInfo\":\"" + want + "\",\"PVFlag\""), std::string::npos) << reps;
    // The baseline already holds empty quotes for addInfo, so the size grows by exactly
    // want.size(). For 7 repetitions that is 175 bytes.
    EXPECT_EQ(out.size(), WithTitle("\"\"").size() + want.size()) << reps;
  }
}

}  // namespace
