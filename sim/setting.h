#pragma once
// Where the simulator takes its two settings from: the database connection
// string from the environment (so that no password sits in code, on the
// command line or in a shared file), and the log location from the
// framework's settings file.
//
// Connection string:
//   TAMSEL_DSN           the whole connection string, taken as it is
//   otherwise it is built for the OMC database as
//     root:<TAMSEL_DB_PASSWORD>@tcp(<TAMSEL_DB_ADDR>)/omc_db?charset=utf8mb4&parseTime=True&loc=Local
//   TAMSEL_DB_PASSWORD   required then (it may be set and empty)
//   TAMSEL_DB_ADDR       host:port, default 127.0.0.1:33066; a host alone
//                        gets port 33066
//
// Log location: the keys log_dir and log_file of the settings file, the
// same keys and meaning as in the agent's configuration (matched without
// regard to letter case, the last one given wins, values other than text
// ignored). An empty log_file keeps the log on standard error.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace sim {

inline constexpr std::string_view kDsnEnv = "TAMSEL_DSN";
inline constexpr std::string_view kPasswordEnv = "TAMSEL_DB_PASSWORD";
inline constexpr std::string_view kAddrEnv = "TAMSEL_DB_ADDR";
inline constexpr std::string_view kDefaultAddr = "127.0.0.1:33066";

// Looks up one environment variable; nullopt when unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

// The process environment. Any thread (while nobody sets variables).
std::optional<std::string> ProcessEnv(std::string_view name);

// The connection string from the variables above; fails with
// "TAMSEL_DSN or TAMSEL_DB_PASSWORD is not set" when neither is. Any thread.
base::Result<std::string> DsnFromEnv(const EnvLookup& env = ProcessEnv);

struct LogSetting {
  std::string dir;   // empty: "log" under the working directory
  std::string file;  // empty: standard error
};

// log_dir and log_file of the settings file at path; both empty when the
// file is missing or cannot be read or parsed (the framework's own reading
// has dealt with those cases already). Any thread.
LogSetting ReadLogSetting(const std::string& path);

}  // namespace sim
