#pragma once
// The agent's configuration: one JSON file, loaded once at start-up into
// the global OmcConf, which is only read afterwards (no lock).
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace conf {

// One channel: a TCP server and a real-time task for one NE.
struct ChannelConfig {
  std::int64_t TCPPort = 0;  // tcp_port
  std::string BindFlag;      // bind_flag: NE type "#" NE id
  std::string Province;      // province
  std::string DeviceCode;    // device_code
};

struct Config {
  std::string Mysql;                   // mysql: connection string
  std::string FTPRoot;                 // ftp_root: root of the alarm-file tree
  std::vector<ChannelConfig> Channel;  // channel
  std::string Name;                    // name: accepted, no effect
  std::int64_t MaxConn = 0;            // max_conn: accepted, no effect
  std::int64_t WorkerPoolSize = 0;     // worker_pool_size: accepted, no effect
  std::int64_t HeartbeatMax = 0;       // heartbeat_max: idle limit in seconds, 0 or less = 10
  std::string LogDir;                  // log_dir: empty = "log" under the working directory
  std::string LogFile;                 // log_file: empty = log on standard error

  // The idle limit in force: HeartbeatMax seconds, or 10 seconds when 0 or
  // negative.
  std::chrono::seconds IdleLimit() const;
};

// Filled by Init before any other task exists; read-only afterwards.
extern Config OmcConf;

// Decodes a JSON text onto cfg. Keys match exactly or ignoring letter case,
// unknown keys are ignored, a repeated key takes its last value, null leaves
// a field as it was; a value of the wrong type refuses the whole text, and
// cfg is then left untouched. Any thread.
base::Status Decode(std::string_view text, Config& cfg);

// Reads the file at path and decodes it into OmcConf. A path that does not
// exist or cannot be examined logs "Config File <path> is not exist!!" and
// fails with "config file is not exist"; read and decoding errors come back
// as they are. A negative heartbeat_max gets one error line and is replaced
// by 0. Main thread, at start-up.
base::Status Reload(const std::string& path);

// Prints "filePath: <path>" on standard output and calls Reload; on failure
// logs "Config File <error> error, " and ends the process with status 2 and
// the error's text on standard error. Main thread, at start-up.
void Init(const std::string& path);

}  // namespace conf
