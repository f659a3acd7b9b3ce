/*
 * Converts cells read off the wire into int64, text or Time fields. Each ConvertCell overload
 * chooses one branch per Cell alternative. It then either stores into out and returns an empty
 * Status, or returns a reason without column context. ScanError later adds the column index and
 * name to that reason. Date cells become Time through ReadTime, in the zone the caller passes.
 */
#include "orm/rows.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace orm {
namespace {

// Only the whole string may be a number. "12a" stops early, so p != end and the error is "invalid
// syntax". "99999999999999999999" gives "value out of range". out is left untouched on failure.
base::Status ParseInt(std::string_view s, int64_t& out) {
  int64_t v = 0;
  const auto* end = s.data() + s.size();
  auto [p, ec] = std::from_chars(s.data(), end, v);
  if (s.empty() || ec != std::errc() || p != end) {
    const char* why = ec == std::errc::result_out_of_range ? "value out of range" : "invalid syntax";
    return base::Error(base::ErrorKind::kInvalid, fmt::format("converting text \"{}\" to an int64: {}", s, why));
  }
  out = v;
  return base::Status();
}

// The zero date has no civil instant, so it maps to the zero time whatever loc is. Other cells are
// read as wall clocks of loc.
Time ReadTime(const DateTimeCell& d, const Zone& loc) {
  if (d.zero) return Time();
  return Time::FromCivil(d.wall, loc);
}

}  // namespace

base::Status ConvertCell(const Cell& c, const Zone& loc, int64_t& out) {
  struct V {
    int64_t& out;
    base::Status operator()(const Null&) const {
      out = 0;
      return base::Status();
    }
    base::Status operator()(int64_t i) const {
      out = i;
      return base::Status();
    }
    base::Status operator()(uint64_t u) const {
      // 9223372036854775808 (2^63) and above cannot fit, so they fail.
      if (u > static_cast<uint64_t>(INT64_MAX)) {
        return base::Error(base::ErrorKind::kInvalid, fmt::format("converting unsigned {} to an int64: value out of range", u));
      }
      out = static_cast<int64_t>(u);
      return base::Status();
    }
    base::Status operator()(double d) const {
      // Only whole numbers of magnitude up to 9.2e18 convert: 3.0 gives 3, while 3.5 fails. NaN
      // fails because trunc(NaN) != NaN, and infinities fail the bound.
      if (std::trunc(d) != d || std::fabs(d) > 9.2e18) {
        return base::Error(base::ErrorKind::kInvalid, fmt::format("converting number {} to an int64: invalid syntax", d));
      }
      out = static_cast<int64_t>(d);
      return base::Status();
    }
    base::Status operator()(const std::string& s) const { return ParseInt(s, out); }
    base::Status operator()(const DateTimeCell&) const {
      return base::Error(base::ErrorKind::kInvalid, "unsupported Scan, storing a time value into an int64 field");
    }
  };
  (void)loc;
  return std::visit(V{out}, c);
}

base::Status ConvertCell(const Cell& c, const Zone& loc, std::string& out) {
  struct V {
    const Zone& loc;
    std::string& out;
    base::Status operator()(const Null&) const {
      out.clear();
      return base::Status();
    }
    base::Status operator()(int64_t i) const {
      out = std::to_string(i);
      return base::Status();
    }
    base::Status operator()(uint64_t u) const {
      out = std::to_string(u);
      return base::Status();
    }
    base::Status operator()(double d) const {
      out = fmt::format("{}", d);
      return base::Status();
    }
    base::Status operator()(const std::string& s) const {
      out = s;
      return base::Status();
    }
    base::Status operator()(const DateTimeCell& d) const {
      // A zero date comes out as 0001-01-01T00:00:00Z, because Time() is in UTC.
      out = ReadTime(d, loc).FormatRFC3339();
      return base::Status();
    }
  };
  return std::visit(V{loc, out}, c);
}

base::Status ConvertCell(const Cell& c, const Zone& loc, Time& out) {
  if (std::holds_alternative<Null>(c)) {
    out = Time();
    return base::Status();
  }
  if (const auto* d = std::get_if<DateTimeCell>(&c)) {
    out = ReadTime(*d, loc);
    return base::Status();
  }
  // Text here means the column arrived unparsed, hence the hint. Any int64, uint64 or double cell
  // reaches the last error.
  if (std::holds_alternative<std::string>(c)) {
    return base::Error(base::ErrorKind::kInvalid, "unsupported Scan, storing a text value into a time field (is parseTime=true set?)");
  }
  return base::Error(base::ErrorKind::kInvalid, "unsupported Scan, storing a number into a time field");
}

base::Error ScanError(size_t index, const std::string& name, const base::Error& reason) {
  return base::Error(base::ErrorKind::kInvalid, fmt::format("sql: Scan error on column index {}, name \"{}\": {}", index, name, reason.Text()));
}

}  // namespace orm
