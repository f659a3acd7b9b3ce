/*
 * Implements Zone and Time on the date/tz library, with the Windows system rules used in place of
 * a zone database. A Time is a microsecond sys_time instant plus a Zone. Every wall-clock view
 * goes through ToCivil and OffsetSeconds, while FromCivil runs the reverse, from wall clock to
 * instant. A Zone is UTC when it has neither a tz pointer nor the system flag, so UTC paths return
 * before Raw() is dereferenced.
 */
#include "orm/time.h"

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

#include <cstdlib>
#include <mutex>

#ifdef _WIN32
#include <windows.h>
#endif

namespace orm {
namespace {

using std::chrono::microseconds;
using std::chrono::seconds;

// locate_zone throws for an unknown name. Turning that into nullptr lets callers fall back to UTC
// or report an error instead.
const date::time_zone* TryLocate(std::string_view name) {
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// An empty name counts as UTC, so Load("") agrees with a default Zone.
bool IsUTCName(std::string_view name) { return name.empty() || name == "UTC" || name == "Etc/UTC"; }

// Reads exactly n digits starting at pos, failing past the end of s or on any non-digit. For
// example, Digits("2026-12-17", 5, 2, m) sets m to 12.
bool Digits(std::string_view s, size_t pos, size_t n, int& out) {
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

#ifdef _WIN32
// The system zone's offset from UTC at an instant, by the system's rules.
constexpr int64_t kSecondsFrom1601To1970 = 11644473600LL;

bool ToSystemTime(int64_t unixSeconds, SYSTEMTIME& st) {
  // FILETIME counts 100 ns ticks since 1601-01-01, so Unix 0 becomes 11644473600 × 10^7 ticks. A
  // negative count lies before 1601 and is refused.
  const int64_t ticks = (unixSeconds + kSecondsFrom1601To1970) * 10000000LL;
  if (ticks < 0) return false;
  ULARGE_INTEGER u;
  u.QuadPart = static_cast<ULONGLONG>(ticks);
  FILETIME ft;
  ft.dwLowDateTime = u.LowPart;
  ft.dwHighDateTime = u.HighPart;
  return ::FileTimeToSystemTime(&ft, &st) != 0;
}

bool FromSystemTime(const SYSTEMTIME& st, int64_t& unixSeconds) {
  FILETIME ft;
  if (::SystemTimeToFileTime(&st, &ft) == 0) return false;
  ULARGE_INTEGER u;
  u.LowPart = ft.dwLowDateTime;
  u.HighPart = ft.dwHighDateTime;
  // This inverts ToSystemTime; the division drops sub-second ticks.
  unixSeconds = static_cast<int64_t>(u.QuadPart / 10000000ULL) - kSecondsFrom1601To1970;
  return true;
}

// 0 outside what the system converts (before 1601).
int SystemOffset(int64_t unixSeconds) {
  SYSTEMTIME utc;
  SYSTEMTIME local;
  int64_t wall = 0;
  if (!ToSystemTime(unixSeconds, utc) || ::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) == 0 ||
      !FromSystemTime(local, wall)) {
    return 0;
  }
  // The local wall clock, read back as if it were UTC, differs from the instant by the offset. At
  // UTC+8, wall − unixSeconds is 28800.
  return static_cast<int>(wall - unixSeconds);
}
#endif

}  // namespace

// --- Zone -------------------------------------------------------------------

// The tz library's lookup of the current zone is not safe to run from
// several threads at once; TZ is read at each call so a process may change it.
Zone Zone::Local() {
#ifdef _WIN32
  // No zone database here: the system's own rules.
  Zone z;
  z.system_ = true;
  return z;
#else
  static std::mutex mu;
  std::lock_guard lock(mu);
  const char* env = std::getenv("TZ");
  if (env != nullptr && *env != '\0') {
    std::string_view name(env);
    // A leading ':' as in TZ=":Asia/Shanghai" is stripped before the lookup.
    if (name.front() == ':') name.remove_prefix(1);
    if (IsUTCName(name)) return Zone();
    if (const auto* tz = TryLocate(name)) return Zone(tz);
    // A TZ name that cannot be located yields UTC, not the system's current zone.
    return Zone();
  }
  try {
    const auto* tz = date::current_zone();
    if (tz == nullptr || IsUTCName(tz->name())) return Zone();
    return Zone(tz);
  } catch (const std::exception&) {
    return Zone();
  }
#endif
}

base::Result<Zone> Zone::Load(std::string_view name) {
  if (IsUTCName(name)) return Zone();
  if (name == "Local") return Local();
  if (const auto* tz = TryLocate(name)) return Zone(tz);
  return base::Error(base::ErrorKind::kInvalid, "unknown time zone " + std::string(name));
}

std::string Zone::Name() const {
  if (system_) return "Local";
  return tz_ == nullptr ? "UTC" : std::string(tz_->name());
}

// --- Time -------------------------------------------------------------------

Time Time::Now(Zone zone) {
  return Time(std::chrono::time_point_cast<microseconds>(std::chrono::system_clock::now()), zone);
}

Time Time::FromUnix(int64_t secs, Zone zone) { return Time(Micros(seconds(secs)), zone); }

Time Time::FromUnixMicros(int64_t micros, Zone zone) { return Time(Micros(microseconds(micros)), zone); }

Time Time::FromCivil(const Civil& c, Zone zone) {
  // The day is added to the month's first day, so a day past the month's end rolls over:
  // 2023-02-30 gives 2023-03-02.
  const auto first = date::sys_days(date::year(c.year) / date::month(static_cast<unsigned>(c.month)) / 1);
  const auto days = first + date::days(c.day - 1);
  const auto tod = std::chrono::hours(c.hour) + std::chrono::minutes(c.minute) + seconds(c.second) +
                   microseconds(c.micro);
  const auto wall = Micros(days.time_since_epoch() + tod);
  if (zone.IsUTC()) return Time(wall, zone);
#ifdef _WIN32
  if (zone.IsSystem()) {
    // The offset at the instant that the wall clock less the offset gives.
    const int64_t w = date::floor<seconds>(wall).time_since_epoch().count();
    // Two passes. The offset at the wall clock read as UTC gives a guessed instant, and the offset
    // at that guess is the one applied. At UTC+8, wall 12:00 gives 04:00 UTC.
    const int off = SystemOffset(w - SystemOffset(w));
    return Time(wall - seconds(off), zone);
  }
#endif
  const auto local = date::local_time<microseconds>(wall.time_since_epoch());
  // For a reading with a single match, first is that offset. Asia/Shanghai 2026-12-17 11:00 has
  // offset +8 h, which gives 03:00 UTC.
  const auto info = zone.Raw()->get_info(date::floor<seconds>(local));
  // In a gap or an overlap take the offset in force before the change.
  return Time(Micros(local.time_since_epoch() - info.first.offset), zone);
}

base::Result<Time> Time::Parse(std::string_view text, Zone zone) {
  Civil c;
  const bool ok = text.size() == 19 && Digits(text, 0, 4, c.year) && text[4] == '-' &&
                  Digits(text, 5, 2, c.month) && text[7] == '-' && Digits(text, 8, 2, c.day) &&
                  text[10] == ' ' && Digits(text, 11, 2, c.hour) && text[13] == ':' &&
                  Digits(text, 14, 2, c.minute) && text[16] == ':' && Digits(text, 17, 2, c.second);
  const auto ymd = date::year(c.year) / date::month(static_cast<unsigned>(c.month)) /
                   date::day(static_cast<unsigned>(c.day));
  // ymd.ok() rejects dates such as 2023-02-29, which the layout test alone lets through.
  if (!ok || !ymd.ok() || c.hour > 23 || c.minute > 59 || c.second > 59) {
    return base::Error(base::ErrorKind::kInvalid, fmt::format("parsing time \"{}\": invalid format", text));
  }
  return FromCivil(c, zone);
}

base::Result<Time> Time::ParseUTC(std::string_view text) { return Parse(text, Zone()); }

// Only the instant counts, so the zero instant shown in any zone is zero.
bool Time::IsZero() const noexcept { return t_ == ZeroInstant(); }

// floor rounds toward negative infinity: UnixMicros −1500000 gives Unix −2, not −1.
int64_t Time::Unix() const noexcept { return date::floor<seconds>(t_).time_since_epoch().count(); }

int64_t Time::UnixMicros() const noexcept { return t_.time_since_epoch().count(); }

int Time::OffsetSeconds() const {
  if (zone_.IsUTC()) return 0;
#ifdef _WIN32
  if (zone_.IsSystem()) return SystemOffset(date::floor<seconds>(t_).time_since_epoch().count());
#endif
  return static_cast<int>(zone_.Raw()->get_info(date::floor<seconds>(t_)).offset.count());
}

Civil Time::ToCivil() const {
  const auto wall = t_ + seconds(OffsetSeconds());
  // Flooring to days keeps pre-1970 instants on the right date; hh_mm_ss then splits the remainder
  // of the day.
  const auto day = date::floor<date::days>(wall);
  const date::year_month_day ymd(day);
  const date::hh_mm_ss<microseconds> hms(wall - day);
  Civil c;
  c.year = static_cast<int>(ymd.year());
  c.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  c.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  c.hour = static_cast<int>(hms.hours().count());
  c.minute = static_cast<int>(hms.minutes().count());
  c.second = static_cast<int>(hms.seconds().count());
  c.micro = static_cast<int>(hms.subseconds().count());
  return c;
}

std::string Time::Format() const {
  const Civil c = ToCivil();
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", c.year, c.month, c.day, c.hour, c.minute,
                     c.second);
}

std::string Time::FormatCompact() const {
  const Civil c = ToCivil();
  return fmt::format("{:04d}{:02d}{:02d}{:02d}{:02d}{:02d}", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

std::string Time::FormatRFC3339() const {
  const Civil c = ToCivil();
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", c.year, c.month, c.day, c.hour,
                                c.minute, c.second);
  if (c.micro != 0) {
    // micro 500000 prints as "500000" and is trimmed to ".5"; micro 120 gives ".00012".
    std::string frac = fmt::format("{:06d}", c.micro);
    while (frac.back() == '0') frac.pop_back();
    out += '.' + frac;
  }
  const int off = OffsetSeconds();
  if (off == 0) {
    out += 'Z';
  } else {
    const int a = off < 0 ? -off : off;
    // The offset is shown as ±HH:MM with any seconds cut, so −12600 s gives -03:30.
    out += fmt::format("{}{:02d}:{:02d}", off < 0 ? '-' : '+', a / 3600, a / 60 % 60);
  }
  return out;
}

}  // namespace orm
