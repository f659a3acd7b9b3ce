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
  // Not printed: limits of each connection's output queue (0: shared value):
  // the caps of a member and of a guest (see Standing), and the stall limit.
  std::size_t SendQueueMaxBytes = 0;
  std::size_t SendGuestMaxBytes = 0;
  std::chrono::milliseconds SendStallLimit{0};
  // Not printed: a bound on the queued output of this server's connections
  // alone; 0: the bound that the process's servers share.
  std::size_t SendTotalMaxBytes = 0;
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
  // A member whose unwritten bytes would pass this is stopped (one still
  // reading may hold twice this). At the simulator's full rate a "msg"
  // client gets about 7,000 pushes of about 400 bytes a second, 2.8 MB/s:
  // 64 MiB is about 24 s of pushes, 48 s for a client still reading.
  std::size_t SendQueueMaxBytes = 64 * 1024 * 1024;
  // The cap of a guest: its answers are a few hundred bytes each, so only
  // a peer that sends requests and reads nothing reaches it.
  std::size_t SendGuestMaxBytes = 64 * 1024;
  // The queued output of all of the process's connections. A channel full
  // of guests at their cap holds 3000 x 64 KiB = 188 MiB, which leaves
  // room for a dozen members at their cap; past this, the agent's memory
  // would grow with what its slowest peers leave unread.
  std::size_t SendTotalMaxBytes = std::size_t{1} << 30;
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
  std::size_t sendGuestMaxBytes;
  std::chrono::milliseconds sendStallLimit;
  std::size_t sendTotalMaxBytes;  // 0: the process's shared bound
};
EffectiveConfig Effective(const Config& c);

// An idle limit of secs seconds, clamped to what nanoseconds can hold
// (about +-292 years), so that no configured value wraps. Any thread.
std::chrono::nanoseconds IdleLimitOf(std::int64_t secs);

// Banner, shared-settings line, and the per-server settings lines. Any thread.
void PrintBanner(std::FILE* out);
void PrintSettings(const Config& c, std::FILE* out);

}  // namespace vorl
