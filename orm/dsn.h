#pragma once
// Data source names in the MySQL client's form:
//   [user[:password]@][net[(addr)]]/dbname[?param1=value1&...]
// net is tcp (addr host:port, default 127.0.0.1:3306; a missing port means
// 3306) or unix (addr a socket path, default /tmp/mysql.sock). The last "/"
// separates the database name, so a zone name must be written escaped in
// loc (Asia%2FShanghai).
//
// Parameters:
//   parseTime    true/True/TRUE/t/T/1 or false/False/FALSE/f/F/0: return
//                DATE/DATETIME/TIMESTAMP columns as times (default false)
//   loc          zone of the times read and written: UTC (default), Local
//                (the machine's zone) or an IANA name; percent-decoded
//   charset      connection character set (default utf8mb4); a comma list
//                takes its first entry
//   timeout, readTimeout, writeTimeout
//                durations such as 5s, 500ms, 1m (rounded up to seconds);
//                absent or 0: the defaults of orm/conn.h (10 s, 30 s, 30 s)
//   tls          false (default), true (TLS required, server certificate
//                verified) or skip-verify / preferred (TLS required, not
//                verified)
//   Other parameter names that MySQL clients commonly accept
//   (collation, interpolateParams, ...) are accepted and ignored.
//   Any other name is refused: it would otherwise be a session variable
//   set from outside text, and a typo would go unnoticed.
#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"
#include "orm/time.h"

namespace orm {

struct DsnConfig {
  std::string user;
  std::string password;
  std::string net = "tcp";
  std::string addr = "127.0.0.1:3306";  // host:port, or a socket path for unix
  std::string dbname;
  bool parse_time = false;
  Zone loc;                               // UTC unless loc= says otherwise
  std::string charset = "utf8mb4";
  std::chrono::seconds timeout{0};        // 0: kDefaultConnectTimeout and the like (orm/conn.h)
  std::chrono::seconds read_timeout{0};
  std::chrono::seconds write_timeout{0};
  enum class Tls { Off, Verify, NoVerify } tls = Tls::Off;

  std::string Host() const;  // tcp only
  unsigned Port() const;     // tcp only
};

// Parses a DSN. Error texts quote no part of the string (a typo can put
// the password anywhere in it); they name at most a known parameter. Any
// thread.
base::Result<DsnConfig> ParseDSN(std::string_view dsn);

// Shown in place of a DSN that does not parse.
inline constexpr std::string_view kMalformedDsn = "<malformed connection string>";

// The DSN with ":password" removed from its user part, or kMalformedDsn
// when it does not parse; safe to log. Any thread.
std::string DsnWithoutPassword(std::string_view dsn);

}  // namespace orm
