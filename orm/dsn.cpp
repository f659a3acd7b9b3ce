/*
 * Parses a connection string of the form [user[:password]@][net[(addr)]]/dbname[?params] into a
 * DsnConfig, and later splits its address into host and port. ParseDSN cuts the string at its last
 * slash, takes credentials from before the last "@", checks the network and fills in a default
 * address, then passes each key=value pair to ApplyParam. ApplyParam parses booleans, durations,
 * time zones and TLS modes, and accepts a fixed list of other keys without acting on them. The
 * error texts built here quote no value from the string.
 */
#include "orm/dsn.h"

#include <fmt/format.h>

#include <array>
#include <charconv>

namespace orm {
namespace {

base::Error Invalid(std::string_view why) { return base::Error(base::ErrorKind::kInvalid, fmt::format("invalid DSN: {}", why)); }

// Returns -1 for any character that is not a hex digit, and Unescape treats that as a malformed
// escape.
int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Query-string unescaping: %XX and "+" for a blank.
base::Result<std::string> Unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      // A "%" too close to the end counts as invalid instead of reading past s. "%2F" gives
      // 2*16+15 = 47, and i then skips both digits.
      const int hi = i + 1 < s.size() ? HexVal(s[i + 1]) : -1;
      const int lo = i + 2 < s.size() ? HexVal(s[i + 2]) : -1;
      if (hi < 0 || lo < 0) return base::Error(base::ErrorKind::kInvalid, "invalid URL escape");
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

base::Result<bool> ParseBool(std::string_view v) {
  // Only these six spellings are accepted for each value, so "yes" or "on" fail.
  if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") return true;
  if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" || v == "False") return false;
  (void)v;
  return base::Error(base::ErrorKind::kInvalid, "invalid bool value");
}

// Durations as 300ms, 5s, 1m30s, 2h; rounded up to whole seconds.
base::Result<std::chrono::seconds> ParseDuration(std::string_view v) {
  const base::Error invalid(base::ErrorKind::kInvalid, "invalid duration");
  if (v.empty()) return invalid;
  double total_ms = 0;
  size_t i = 0;
  while (i < v.size()) {
    double num = 0;
    // from_chars also reads a minus sign and fractions, so "1.5s" is 1500 ms. A negative total is
    // rejected after the loop.
    auto [p, ec] = std::from_chars(v.data() + i, v.data() + v.size(), num);
    if (ec != std::errc()) return invalid;
    i = static_cast<size_t>(p - v.data());
    size_t j = i;
    while (j < v.size() && ((v[j] >= 'a' && v[j] <= 'z') || (v[j] >= 'A' && v[j] <= 'Z'))) ++j;
    // Every number needs a unit, so a bare "30" has an empty unit and fails. Parts add up: "1m30s"
    // is 60000 + 30000 = 90000 ms.
    const std::string_view unit = v.substr(i, j - i);
    double scale = 0;
    if (unit == "ms") scale = 1;
    else if (unit == "s") scale = 1000;
    else if (unit == "m") scale = 60000;
    else if (unit == "h") scale = 3600000;
    else if (unit == "us" || unit == "ns") scale = unit == "us" ? 1e-3 : 1e-6;
    else return invalid;
    total_ms += num * scale;
    i = j;
  }
  if (total_ms < 0) return invalid;
  // Rounds up, so "300ms" becomes (300+999)/1000 = 1 s and does not shrink to zero. "0s" stays 0.
  return std::chrono::seconds(static_cast<int64_t>((total_ms + 999) / 1000));
}

// Keys that are accepted and ignored. The array size must equal the number of names listed.
constexpr std::array<std::string_view, 16> kIgnoredParams = {
    "allowAllFiles",     "allowCleartextPasswords", "allowNativePasswords", "allowOldPasswords",
    "checkConnLiveness", "clientFoundRows",         "collation",            "columnsWithAlias",
    "interpolateParams", "maxAllowedPacket",        "multiStatements",      "rejectReadOnly",
    "serverPubKey",      "connectionAttributes",    "allowFallbackToPlaintext",
    "parseTimeLocation"};

base::Status ApplyParam(std::string_view key, std::string_view value, DsnConfig& cfg) {
  if (key == "parseTime") {
    auto b = ParseBool(value);
    if (!b.ok()) return Invalid("parseTime: " + b.error().Text());
    cfg.parse_time = *b;
  } else if (key == "loc") {
    auto name = Unescape(value);
    if (!name.ok()) return Invalid("loc: " + name.error().Text());
    auto zone = Zone::Load(*name);
    if (!zone.ok()) return Invalid("unknown time zone in loc");
    cfg.loc = *zone;
  } else if (key == "charset") {
    // Only the first name of a comma-separated charset list is kept.
    const std::string_view first = value.substr(0, value.find(','));
    if (first.empty()) return Invalid("empty charset");
    cfg.charset = std::string(first);
  } else if (key == "timeout" || key == "readTimeout" || key == "writeTimeout") {
    auto d = ParseDuration(value);
    if (!d.ok()) return Invalid(std::string(key) + ": " + d.error().Text());
    (key == "timeout" ? cfg.timeout : key == "readTimeout" ? cfg.read_timeout : cfg.write_timeout) = *d;
  } else if (key == "tls") {
    if (value == "true") {
      cfg.tls = DsnConfig::Tls::Verify;
    } else if (value == "skip-verify" || value == "preferred") {
      cfg.tls = DsnConfig::Tls::NoVerify;
    } else if (value == "false") {
      cfg.tls = DsnConfig::Tls::Off;
    } else {
      return Invalid("invalid value for tls");
    }
  } else {
    for (auto known : kIgnoredParams) {
      if (key == known) return base::Status();
    }
    return Invalid("unknown parameter");
  }
  return base::Status();
}

}  // namespace

std::string DsnConfig::Host() const {
  // "[::1]:3306" gives "::1". Otherwise the host is everything before the last colon, or the whole
  // address when it has no colon.
  if (!addr.empty() && addr.front() == '[') {  // [v6]:port
    const auto close = addr.find(']');
    return addr.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  }
  return addr.substr(0, addr.rfind(':'));
}

unsigned DsnConfig::Port() const {
  const auto colon = addr.rfind(':');
  // A tcp address that passed ParseDSN always ends in a port, because a missing one gets ":3306"
  // and is range-checked there.
  if (colon == std::string::npos) return 3306;
  unsigned port = 0;
  const std::string_view p = std::string_view(addr).substr(colon + 1);
  std::from_chars(p.data(), p.data() + p.size(), port);
  return port;
}

base::Result<DsnConfig> ParseDSN(std::string_view dsn) {
  DsnConfig cfg;
  // Because the cut is at the last slash, a slash in the password or in a unix path stays in the
  // head, and the database name cannot hold one.
  const size_t slash = dsn.rfind('/');
  if (slash == std::string_view::npos) return Invalid("missing the slash separating the database name");

  // [user[:password]@][net[(addr)]]
  std::string_view head = dsn.substr(0, slash);
  // The last "@" is used, so a password may contain "@". The first colon splits user from
  // password, so a password may hold colons but a user name cannot.
  if (const size_t at = head.rfind('@'); at != std::string_view::npos) {
    const std::string_view cred = head.substr(0, at);
    const size_t colon = cred.find(':');
    cfg.user = std::string(cred.substr(0, colon));
    if (colon != std::string_view::npos) cfg.password = std::string(cred.substr(colon + 1));
    head = head.substr(at + 1);
  }
  if (!head.empty()) {
    const size_t open = head.find('(');
    if (open == std::string_view::npos) {
      cfg.net = std::string(head);
      cfg.addr.clear();
    } else {
      // The parentheses are dropped, so "tcp(h:1)" gives net "tcp" and addr "h:1".
      if (head.back() != ')') return Invalid("network address not terminated (missing closing brace)");
      cfg.net = std::string(head.substr(0, open));
      cfg.addr = std::string(head.substr(open + 1, head.size() - open - 2));
    }
  }
  if (cfg.net == "tcp") {
    if (cfg.addr.empty()) cfg.addr = "127.0.0.1:3306";
    const bool v6 = !cfg.addr.empty() && cfg.addr.front() == '[';
    const size_t colon = cfg.addr.rfind(':');
    // For IPv6, a colon inside the brackets is not a port. "[::1]" has its last colon before "]",
    // so ":3306" is appended.
    const bool has_port = colon != std::string::npos && (!v6 || colon > cfg.addr.find(']'));
    if (!has_port) cfg.addr += ":3306";
    const std::string port = cfg.addr.substr(cfg.addr.rfind(':') + 1);
    unsigned p = 0;
    auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
    // Rejects "h:" (empty port), "h:x1" and "h:1x" (not all digits), and "h:70000" (above 65535).
    if (port.empty() || ec != std::errc() || ptr != port.data() + port.size() || p > 65535) {
      return Invalid("invalid port");
    }
  } else if (cfg.net == "unix") {
    if (cfg.addr.empty()) cfg.addr = "/tmp/mysql.sock";
  } else {
    return Invalid("unknown network (tcp or unix expected)");
  }

  // dbname[?params]
  std::string_view tail = dsn.substr(slash + 1);
  const size_t q = tail.find('?');
  cfg.dbname = std::string(tail.substr(0, q));
  if (q != std::string_view::npos) {
    std::string_view params = tail.substr(q + 1);
    while (!params.empty()) {
      const size_t amp = params.find('&');
      const std::string_view kv = params.substr(0, amp);
      params = amp == std::string_view::npos ? std::string_view() : params.substr(amp + 1);
      // Empty pieces from "&&" or a trailing "&" are skipped.
      if (kv.empty()) continue;
      const size_t eq = kv.find('=');
      // Values reach ApplyParam raw; only loc is unescaped there.
      if (eq == std::string_view::npos) return Invalid("a parameter has no value");
      if (auto err = ApplyParam(kv.substr(0, eq), kv.substr(eq + 1), cfg); !err.ok()) return err.error();
    }
  }
  return cfg;
}

std::string DsnWithoutPassword(std::string_view dsn) {
  // Where a string does not parse, a typo may have moved the password into
  // any part of it (";" for "@" makes it the "network"): show none of it.
  if (!ParseDSN(dsn).ok()) return std::string(kMalformedDsn);
  // Drops everything from the first credential colon up to the "@". For example, "u:pw@tcp(h)/d"
  // becomes "u" + "@tcp(h)/d". Without an "@", or without a colon before it, there is no password
  // and the string is returned unchanged.
  const size_t slash = dsn.rfind('/');
  const std::string_view head = dsn.substr(0, slash);
  const size_t at = head.rfind('@');
  if (at == std::string_view::npos) return std::string(dsn);
  const size_t colon = head.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(dsn);
  return std::string(dsn.substr(0, colon)) + std::string(dsn.substr(at));
}

}  // namespace orm
