#pragma once
// Settings of one server, as its creator gives them, and the set that all
// servers share. A zero or empty field of Config takes the shared value;
// the settings lines print the fields as given, not the values in force.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

namespace vorl {

struct Config {
  std::string Host = "0.0.0.0";
  std::int64_t TCPPort = 0;  // 0: a port chosen by the system
  std::int64_t WsPort = 0;
  std::string Name;
  std::string Version;
  std::uint32_t MaxPacketSize = 0;
  std::int64_t MaxConn = 0;            // 0: shared value
  std::uint32_t WorkerPoolSize = 0;    // 0: shared value
  std::uint32_t MaxWorkerTaskLen = 0;  // 0: shared value
  std::uint32_t MaxMsgChanLen = 0;
  std::uint32_t IOReadBuffSize = 0;    // 0: shared value
  std::string Mode;
  bool RouterSlicesMode = false;
  std::string LogDir;
  std::string LogFile;
  std::int64_t LogSaveDays = 0;
  std::int64_t LogFileSize = 0;
  bool LogCons = false;
  std::int64_t LogIsolationLevel = 0;
  std::int64_t HeartbeatMax = 0;  // idle limit in seconds; 0: shared value
  std::string CertFile;
  std::string PrivateKeyFile;

  // Not printed: event-loop threads of this server (0: from the CPU count).
  int IOThreads = 0;
  // Not printed: limits of each connection's output queue (0: shared value).
  std::size_t SendQueueMaxBytes = 0;
  std::chrono::milliseconds SendStallLimit{0};
  // Not printed: message ids whose bodies carry secrets; the framework
  // never shows those bodies in the log. Empty: every body may be shown.
  std::set<std::uint32_t> SecretMsgIDs;
};

// The shared set. Filled before the first server is created, read only after.
struct GlobalConfig {
  std::string Version = "V1.0";
  std::int64_t MaxConn = 3000;
  std::uint32_t MaxPacketSize = 4096;
  std::uint32_t WorkerPoolSize = 10;
  std::uint32_t MaxWorkerTaskLen = 1024;
  std::uint32_t IOReadBuffSize = 1024;
  std::int64_t HeartbeatMax = 10;  // seconds
  // A connection whose unwritten bytes would pass this is stopped. Two
  // full batches of the real-time loop fit, so a reading client is never
  // cut off by a burst; a client that reads nothing costs at most this.
  std::size_t SendQueueMaxBytes = 8 * 1024 * 1024;
  // A connection with bytes to write and no write progress for this long
  // is stopped: its peer has stopped reading.
  std::chrono::milliseconds SendStallLimit{10000};
};

// The shared set. Mutable only before the first server (main thread).
GlobalConfig& MutableGlobal();
// Read access. Any thread.
const GlobalConfig& Global();

// Values in force for one server: its own where set, else the shared ones.
struct EffectiveConfig {
  std::int64_t maxConn;
  std::uint32_t workers;
  std::uint32_t workerQueueLen;
  std::uint32_t readSize;
  std::chrono::nanoseconds idleLimit;
  int ioThreads;
  std::size_t sendQueueMaxBytes;
  std::chrono::milliseconds sendStallLimit;
};
EffectiveConfig Effective(const Config& c);

// An idle limit of secs seconds, clamped to what nanoseconds can hold
// (about +-292 years), so that no configured value wraps. Any thread.
std::chrono::nanoseconds IdleLimitOf(std::int64_t secs);

// Banner, shared-settings line, and the per-server settings lines. Any thread.
void PrintBanner(std::FILE* out);
void PrintSettings(const Config& c, std::FILE* out);

}  // namespace vorl
