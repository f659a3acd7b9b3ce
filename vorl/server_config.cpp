/*
 * Resolves one server's settings against the process-wide shared set and prints the start-up text.
 * MutableGlobal owns the single shared GlobalConfig, which Global exposes read-only. Effective
 * takes each limit from the Config where it is set, else from the shared set, and routes the idle
 * limit through IdleLimitOf. PrintBanner and PrintSettings build their whole text in one buffer,
 * then write it with one fwrite and flush.
 */
#include "vorl/server_config.h"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

namespace vorl {

// A function-local static: built on the first call, with thread-safe initialisation, and the same
// object for every later call of either accessor.
GlobalConfig& MutableGlobal() {
  static GlobalConfig g;
  return g;
}

const GlobalConfig& Global() { return MutableGlobal(); }

std::chrono::nanoseconds IdleLimitOf(std::int64_t secs) {
  // Beyond about 292 years in nanoseconds the conversion would wrap and
  // turn a huge limit into a negative one that closes every connection.
  constexpr std::int64_t kMaxSecs = std::chrono::nanoseconds::max().count() / 1'000'000'000;
  // Example: kMaxSecs is 9223372036, so a setting of 10000000000 s becomes 9223372036 s, about
  // 9.22e18 ns, just under the maximum; the lower bound mirrors it.
  return std::chrono::seconds(std::clamp<std::int64_t>(secs, -kMaxSecs, kMaxSecs));
}

EffectiveConfig Effective(const Config& c) {
  const GlobalConfig& g = Global();
  EffectiveConfig e{};
  e.maxConn = c.MaxConn > 0 ? c.MaxConn : g.MaxConn;
  e.workers = c.WorkerPoolSize > 0 ? c.WorkerPoolSize : g.WorkerPoolSize;
  e.workerQueueLen = c.MaxWorkerTaskLen > 0 ? c.MaxWorkerTaskLen : g.MaxWorkerTaskLen;
  e.readSize = c.IOReadBuffSize > 0 ? c.IOReadBuffSize : g.IOReadBuffSize;
  // Unlike the other fields this tests for nonzero, not positive, so a negative per-server value
  // is kept as given instead of falling back to the shared one.
  const std::int64_t secs = c.HeartbeatMax != 0 ? c.HeartbeatMax : g.HeartbeatMax;
  e.idleLimit = IdleLimitOf(secs);
  e.sendQueueMaxBytes = c.SendQueueMaxBytes > 0 ? c.SendQueueMaxBytes : g.SendQueueMaxBytes;
  e.sendGuestMaxBytes = c.SendGuestMaxBytes > 0 ? c.SendGuestMaxBytes : g.SendGuestMaxBytes;
  e.sendStallLimit = c.SendStallLimit.count() > 0 ? c.SendStallLimit : g.SendStallLimit;
  e.sendTotalMaxBytes = c.SendTotalMaxBytes;
  if (c.IOThreads > 0) {
    e.ioThreads = c.IOThreads;
  } else {
    // hardware_concurrency may report 0 when the count is unknown; half of it is clamped to 1..4,
    // so 0 or 3 cores give 1 thread, 6 give 3 and 16 give 4.
    const int hw = static_cast<int>(std::thread::hardware_concurrency());
    e.ioThreads = std::clamp(hw / 2, 1, 4);
  }
  return e;
}

namespace {

constexpr const char* kBanner =
    "██╗   ██╗ ██████╗ ██████╗ ██╗     \n"
    "██║   ██║██╔═══██╗██╔══██╗██║     \n"
    "██║   ██║██║   ██║██████╔╝██║     \n"
    "╚██╗ ██╔╝██║   ██║██╔══██╗██║     \n"
    " ╚████╔╝ ╚██████╔╝██║  ██║███████╗\n"
    "  ╚═══╝   ╚═════╝ ╚═╝  ╚═╝╚══════╝\n"
    "┌──────────────────────────────────────────────┐\n"
    "│ Vorl: event-driven TCP server framework      │\n"
    "│ Frames in, routers out, one worker per id    │\n"
    "│ Home: vorl/ in the quelvane source tree      │\n"
    "└──────────────────────────────────────────────┘\n";

const char* Bool(bool b) { return b ? "true" : "false"; }

}  // namespace

void PrintBanner(std::FILE* out) {
  const GlobalConfig& g = Global();
  fmt::memory_buffer b;
  // The banner goes in as an argument, not as the format string, so none of its characters is read
  // as a replacement field.
  fmt::format_to(std::back_inserter(b), "{}", kBanner);
  fmt::format_to(std::back_inserter(b), "[Vorl] Version: {}, MaxConn: {}, MaxPacketSize: {}\n", g.Version,
                 g.MaxConn, g.MaxPacketSize);
  std::fwrite(b.data(), 1, b.size(), out);
  std::fflush(out);
}

void PrintSettings(const Config& c, std::FILE* out) {
  fmt::memory_buffer b;
  auto line = [&b](std::string_view label, const auto& value) {
    fmt::format_to(std::back_inserter(b), "{}: {}\n", label, value);
  };
  fmt::format_to(std::back_inserter(b), "===== Vorl Global Config =====\n");
  line("Host", c.Host);
  line("TCPPort", c.TCPPort);
  line("WsPort", c.WsPort);
  line("Name", c.Name);
  line("Version", c.Version);
  line("MaxPacketSize", c.MaxPacketSize);
  line("MaxConn", c.MaxConn);
  line("WorkerPoolSize", c.WorkerPoolSize);
  line("MaxWorkerTaskLen", c.MaxWorkerTaskLen);
  line("MaxMsgChanLen", c.MaxMsgChanLen);
  line("IOReadBuffSize", c.IOReadBuffSize);
  line("Mode", c.Mode);
  line("RouterSlicesMode", Bool(c.RouterSlicesMode));
  line("LogDir", c.LogDir);
  line("LogFile", c.LogFile);
  line("LogSaveDays", c.LogSaveDays);
  line("LogFileSize", c.LogFileSize);
  line("LogCons", Bool(c.LogCons));
  line("LogIsolationLevel", c.LogIsolationLevel);
  line("HeartbeatMax", c.HeartbeatMax);
  line("CertFile", c.CertFile);
  line("PrivateKeyFile", c.PrivateKeyFile);
  fmt::format_to(std::back_inserter(b), "==============================\n");
  std::fwrite(b.data(), 1, b.size(), out);
  std::fflush(out);
}

}  // namespace vorl
