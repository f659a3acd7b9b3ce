// Hand-written encoder: one pass over each text, copying runs of bytes that
// need no escape in one append.
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "service/omc_alarm.h"

namespace service {
namespace {

enum : unsigned char { kCopy = 0, kEscape = 1, kMultiByte = 2 };

constexpr std::array<unsigned char, 256> MakeClasses() {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = kEscape;
  t['"'] = t['\\'] = t['<'] = t['>'] = t['&'] = kEscape;
  for (int c = 0x80; c < 0x100; ++c) t[c] = kMultiByte;
  return t;
}
constexpr std::array<unsigned char, 256> kClass = MakeClasses();

// Length of the valid, shortest-form UTF-8 sequence at p (lead byte >= 0x80),
// or 0 when the lead byte does not start one. Surrogates and code points
// above U+10FFFF are invalid.
std::size_t ValidSequenceLength(const unsigned char* p, std::size_t avail) {
  const unsigned char c = p[0];
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (avail < len) {
    return 0;
  }
  if (p[1] < lo || p[1] > hi) return 0;
  for (std::size_t k = 2; k < len; ++k) {
    if (p[k] < 0x80 || p[k] > 0xBF) return 0;
  }
  return len;
}

// True when none of the 8 bytes needs a look of its own: all ASCII, none below
// 0x20, none of " \\ < > &. Only "any byte" matters, so the classic
// zero-byte test's borrow imprecision does no harm.
bool WordIsPlain(const unsigned char* p) {
  constexpr std::uint64_t k01 = 0x0101010101010101ULL;
  constexpr std::uint64_t k80 = 0x8080808080808080ULL;
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  auto hasZero = [](std::uint64_t x) { return (x - k01) & ~x & k80; };
  std::uint64_t bad = w & k80;
  bad |= (w - k01 * 0x20) & ~w & k80;
  bad |= hasZero(w ^ (k01 * '"'));
  bad |= hasZero(w ^ (k01 * '\\'));
  bad |= hasZero(w ^ (k01 * '<'));
  bad |= hasZero(w ^ (k01 * '>'));
  bad |= hasZero(w ^ (k01 * '&'));
  return bad == 0;
}

void AppendEscapedAscii(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
  }
  const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
  out.append(esc, sizeof esc);
}

void AppendString(std::string& out, std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  out += '"';
  std::size_t runStart = 0;
  std::size_t i = 0;
  auto flush = [&] { out.append(s.data() + runStart, i - runStart); };
  while (i < n) {
    while (i + 8 <= n && WordIsPlain(p + i)) i += 8;
    if (i >= n) break;
    const unsigned char c = p[i];
    const unsigned char cls = kClass[c];
    if (cls == kCopy) {
      ++i;
      continue;
    }
    if (cls == kEscape) {
      flush();
      AppendEscapedAscii(out, c);
      runStart = ++i;
      continue;
    }
    const std::size_t len = ValidSequenceLength(p + i, n - i);
    if (len == 0) {
      // One replacement per stray byte; the next byte starts afresh.
      flush();
      out += "\\ufffd";
      runStart = ++i;
    } else if (len == 3 && c == 0xE2 && p[i + 1] == 0x80 && (p[i + 2] == 0xA8 || p[i + 2] == 0xA9)) {
      flush();
      out += p[i + 2] == 0xA8 ? "\\u2028" : "\\u2029";
      i += 3;
      runStart = i;
    } else {
      i += len;  // valid character: stays in the run
    }
  }
  flush();
  out += '"';
}

void AppendInt(std::string& out, std::int32_t v) {
  char buf[16];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

}  // namespace

std::string GenAlarm(const OmcAlarm& a) {
  std::string out;
  // Keys and punctuation take about 260 bytes; escapes may grow it further.
  out.reserve(288 + a.AlarmTitle.size() + a.AlarmType.size() + a.EventTime.size() +
              a.AlarmId.size() + a.SpecificProblemID.size() + a.SpecificProblem.size() +
              a.NeUID.size() + a.NeName.size() + a.NeType.size() + a.ObjectUID.size() +
              a.ObjectName.size() + a.ObjectType.size() + a.LocationInfo.size() +
              a.AddInfo.size() + a.PVFlag.size() + a.Province.size());
  out += "{\"alarmSeq\":";
  AppendInt(out, a.AlarmSeq);
  out += ",\"alarmTitle\":";
  AppendString(out, a.AlarmTitle);
  out += ",\"alarmStatus\":";
  AppendInt(out, a.AlarmStatus);
  out += ",\"alarmType\":";
  AppendString(out, a.AlarmType);
  out += ",\"origSeverity\":";
  AppendInt(out, a.OrigSeverity);
  out += ",\"eventTime\":";
  AppendString(out, a.EventTime);
  out += ",\"alarmId\":";
  AppendString(out, a.AlarmId);
  out += ",\"specificProblemID\":";
  AppendString(out, a.SpecificProblemID);
  out += ",\"specificProblem\":";
  AppendString(out, a.SpecificProblem);
  out += ",\"neUID\":";
  AppendString(out, a.NeUID);
  out += ",\"neName\":";
  AppendString(out, a.NeName);
  out += ",\"neType\":";
  AppendString(out, a.NeType);
  out += ",\"objectUID\":";
  AppendString(out, a.ObjectUID);
  out += ",\"objectName\":";
  AppendString(out, a.ObjectName);
  out += ",\"objectType\":";
  AppendString(out, a.ObjectType);
  out += ",\"locationInfo\":";
  AppendString(out, a.LocationInfo);
  out += ",\"addInfo\":";
  AppendString(out, a.AddInfo);
  out += ",\"PVFlag\":";
  AppendString(out, a.PVFlag);
  out += ",\"province\":";
  AppendString(out, a.Province);
  out += '}';
  return out;
}

}  // namespace service
