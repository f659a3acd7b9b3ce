// Hand-written encoder: one pass over each text, copying runs of bytes that
// need no escape in one go, into a buffer sized for the worst case.
#include <array>
#include <bit>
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

// Flags (0x80 in its byte) each of the 8 bytes at w that needs a look of its
// own: non-ASCII, below 0x20, or one of " \\ < > &. The zero-byte tests may
// flag extra bytes above a true hit, never below it, so the lowest flag is
// exact. Bytes are in memory order (little-endian load).
std::uint64_t SpecialBytes(std::uint64_t w) {
  constexpr std::uint64_t k01 = 0x0101010101010101ULL;
  constexpr std::uint64_t k80 = 0x8080808080808080ULL;
  auto hasZero = [](std::uint64_t x) { return (x - k01) & ~x & k80; };
  std::uint64_t bad = w & k80;
  bad |= (w - k01 * 0x20) & ~w & k80;
  bad |= hasZero(w ^ (k01 * '"'));
  bad |= hasZero(w ^ (k01 * '\\'));
  bad |= hasZero(w ^ (k01 * '<'));
  bad |= hasZero(w ^ (k01 * '>'));
  bad |= hasZero(w ^ (k01 * '&'));
  return bad;
}

// Index of the first byte of p[i, n) that needs a look of its own, or n.
std::size_t SkipPlain(const unsigned char* p, std::size_t i, std::size_t n) {
  static_assert(std::endian::native == std::endian::little);
  while (i < n) {
    std::uint64_t w = 0x6161616161616161ULL;  // pad a short tail with plain 'a'
    const std::size_t take = n - i < 8 ? n - i : 8;
    std::memcpy(&w, p + i, take);
    const std::uint64_t bad = SpecialBytes(w);
    if (bad != 0) return i + (static_cast<std::size_t>(std::countr_zero(bad)) >> 3);
    i += take;
  }
  return n;
}

// Writes into a buffer that the caller sized for the worst case (every input
// byte escaped to six), so no step checks capacity.
class Writer {
 public:
  explicit Writer(char* p) : p_(p) {}
  char* Pos() const { return p_; }

  template <std::size_t N>
  void Lit(const char (&s)[N]) {
    std::memcpy(p_, s, N - 1);
    p_ += N - 1;
  }
  void Bytes(const char* s, std::size_t n) {
    std::memcpy(p_, s, n);
    p_ += n;
  }
  void Int(std::int32_t v) { p_ = std::to_chars(p_, p_ + 12, v).ptr; }

  void EscapedAscii(unsigned char c) {
    static constexpr char kHex[] = "0123456789abcdef";
    switch (c) {
      case '"': Lit("\\\""); return;
      case '\\': Lit("\\\\"); return;
      case '\n': Lit("\\n"); return;
      case '\r': Lit("\\r"); return;
      case '\t': Lit("\\t"); return;
      default: break;
    }
    const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
    Bytes(esc, sizeof esc);
  }

  void String(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    *p_++ = '"';
    std::size_t runStart = 0;
    std::size_t i = 0;
    auto flush = [&] { Bytes(s.data() + runStart, i - runStart); };
    while (i < n) {
      i = SkipPlain(p, i, n);
      if (i >= n) break;
      const unsigned char c = p[i];
      if (kClass[c] == kEscape) {
        flush();
        EscapedAscii(c);
        runStart = ++i;
        continue;
      }
      const std::size_t len = ValidSequenceLength(p + i, n - i);
      if (len == 0) {
        // One replacement per stray byte; the next byte starts afresh.
        flush();
        Lit("\\ufffd");
        runStart = ++i;
      } else if (len == 3 && c == 0xE2 && p[i + 1] == 0x80 && (p[i + 2] == 0xA8 || p[i + 2] == 0xA9)) {
        flush();
        if (p[i + 2] == 0xA8) {
          Lit("\\u2028");
        } else {
          Lit("\\u2029");
        }
        i += 3;
        runStart = i;
      } else {
        i += len;  // valid character: stays in the run
      }
    }
    flush();
    *p_++ = '"';
  }

 private:
  char* p_;
};

// Keys, punctuation and three numbers take at most 319 bytes.
constexpr std::size_t kFixedPart = 384;
constexpr std::size_t kScratchLimit = 256 * 1024;

}  // namespace

std::string GenAlarm(const OmcAlarm& a) {
  const std::size_t textBytes =
      a.AlarmTitle.size() + a.AlarmType.size() + a.EventTime.size() + a.AlarmId.size() +
      a.SpecificProblemID.size() + a.SpecificProblem.size() + a.NeUID.size() + a.NeName.size() +
      a.NeType.size() + a.ObjectUID.size() + a.ObjectName.size() + a.ObjectType.size() +
      a.LocationInfo.size() + a.AddInfo.size() + a.PVFlag.size() + a.Province.size();
  // Worst case: every text byte becomes a six-byte escape. Usual alarms use
  // a per-thread scratch buffer that only grows; outsized ones a buffer of
  // their own, so no thread keeps a huge one. The result is one exact copy.
  const std::size_t bound = kFixedPart + 6 * textBytes;
  thread_local std::string scratch;
  std::string own;
  std::string& buf = bound <= kScratchLimit ? scratch : own;
  if (buf.size() < bound) buf.resize(bound);

  Writer w(buf.data());
  w.Lit("{\"alarmSeq\":");
  w.Int(a.AlarmSeq);
  w.Lit(",\"alarmTitle\":");
  w.String(a.AlarmTitle);
  w.Lit(",\"alarmStatus\":");
  w.Int(a.AlarmStatus);
  w.Lit(",\"alarmType\":");
  w.String(a.AlarmType);
  w.Lit(",\"origSeverity\":");
  w.Int(a.OrigSeverity);
  w.Lit(",\"eventTime\":");
  w.String(a.EventTime);
  w.Lit(",\"alarmId\":");
  w.String(a.AlarmId);
  w.Lit(",\"specificProblemID\":");
  w.String(a.SpecificProblemID);
  w.Lit(",\"specificProblem\":");
  w.String(a.SpecificProblem);
  w.Lit(",\"neUID\":");
  w.String(a.NeUID);
  w.Lit(",\"neName\":");
  w.String(a.NeName);
  w.Lit(",\"neType\":");
  w.String(a.NeType);
  w.Lit(",\"objectUID\":");
  w.String(a.ObjectUID);
  w.Lit(",\"objectName\":");
  w.String(a.ObjectName);
  w.Lit(",\"objectType\":");
  w.String(a.ObjectType);
  w.Lit(",\"locationInfo\":");
  w.String(a.LocationInfo);
  w.Lit(",\"addInfo\":");
  w.String(a.AddInfo);
  w.Lit(",\"PVFlag\":");
  w.String(a.PVFlag);
  w.Lit(",\"province\":");
  w.String(a.Province);
  w.Lit("}");
  return std::string(buf.data(), static_cast<std::size_t>(w.Pos() - buf.data()));
}

}  // namespace service
