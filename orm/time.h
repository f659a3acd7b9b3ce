#pragma once
// A point in time with microsecond precision plus the zone it is shown in.
// The zero value is year 1, January 1, 00:00:00 UTC: what a NULL or zero
// date column reads as.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace date {
class time_zone;
}

namespace orm {

// A time zone: UTC, or an entry of the system's zone database.
// Cheap to copy; all methods any thread.
class Zone {
 public:
  Zone() = default;  // UTC
  static Zone UTC() { return Zone(); }
  // The machine's zone: $TZ when set, else /etc/localtime; UTC if neither
  // can be resolved. On Windows, which has no zone database, the system's
  // own zone rules (its current rules, also for past years).
  static Zone Local();
  // An IANA name such as "Asia/Shanghai"; "UTC" and "" give UTC, "Local"
  // the machine's zone. Unknown names fail with "unknown time zone <name>".
  static base::Result<Zone> Load(std::string_view name);

  bool IsUTC() const noexcept { return tz_ == nullptr && !system_; }
  // The Windows system zone (Local on Windows); never true elsewhere.
  bool IsSystem() const noexcept { return system_; }
  std::string Name() const;
  const date::time_zone* Raw() const noexcept { return tz_; }
  bool operator==(const Zone&) const = default;

 private:
  explicit Zone(const date::time_zone* tz) : tz_(tz) {}
  const date::time_zone* tz_ = nullptr;
  bool system_ = false;
};

// A broken-down wall-clock reading.
struct Civil {
  int year = 1;
  int month = 1;   // 1..12
  int day = 1;     // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int micro = 0;   // 0..999999
  bool operator==(const Civil&) const = default;
};

// Value type; all methods any thread.
class Time {
 public:
  using Micros = std::chrono::sys_time<std::chrono::microseconds>;

  Time() = default;  // the zero time
  explicit Time(Micros instant, Zone zone = Zone()) : t_(instant), zone_(zone) {}

  static Time Now(Zone zone = Zone());
  static Time FromUnix(int64_t seconds, Zone zone = Zone());
  static Time FromUnixMicros(int64_t micros, Zone zone = Zone());
  // The instant whose wall clock in `zone` reads `c`. A reading that falls
  // into a gap or overlap of the zone takes the earlier offset.
  static Time FromCivil(const Civil& c, Zone zone = Zone());
  // "YYYY-MM-DD HH:MM:SS" read as UTC; anything else fails with
  // "parsing time "<text>": invalid format".
  static base::Result<Time> ParseUTC(std::string_view text);
  // Same layout, read as a wall clock of `zone`.
  static base::Result<Time> Parse(std::string_view text, Zone zone);

  bool IsZero() const noexcept;
  int64_t Unix() const noexcept;
  int64_t UnixMicros() const noexcept;
  const Zone& Location() const noexcept { return zone_; }

  // The same instant shown in another zone.
  Time In(Zone zone) const { return Time(t_, zone); }
  Time UTC() const { return Time(t_, Zone()); }
  Time Local() const { return Time(t_, Zone::Local()); }

  // Wall clock in the time's own zone.
  Civil ToCivil() const;
  // Offset of the own zone from UTC at this instant, in seconds.
  int OffsetSeconds() const;

  // "YYYY-MM-DD HH:MM:SS" in the own zone; the fraction is cut.
  std::string Format() const;
  // "YYYYMMDDhhmmss" in the own zone.
  std::string FormatCompact() const;
  // RFC 3339 with a fraction only when not zero (trailing zeros dropped)
  // and "Z" for a zero offset: 2026-12-17T11:00:00+08:00.
  std::string FormatRFC3339() const;

  // Instants compare; zones do not take part.
  bool operator==(const Time& o) const noexcept { return t_ == o.t_; }
  auto operator<=>(const Time& o) const noexcept { return t_ <=> o.t_; }

 private:
  Micros t_ = ZeroInstant();
  Zone zone_;

  // 0001-01-01 lies 719162 days before the Unix epoch.
  static constexpr Micros ZeroInstant() noexcept {
    return Micros(std::chrono::microseconds(-719162LL * 86400LL * 1000000LL));
  }
};

}  // namespace orm
