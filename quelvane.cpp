// quelvane: the northbound alarm interface agent.
//
// Test-only settings: QV_TEST_IDLE_PERIOD_MS shortens the 60 s idle-check
// period and QV_TEST_RT_PAUSE_MS the 3 s pause of the real-time loops, so
// that end-to-end tests run in seconds; QV_TEST_SEND_MAX_BYTES,
// QV_TEST_SEND_GUEST_MAX_BYTES and QV_TEST_SEND_STALL_MS replace the
// framework's per-connection send limits (64 MiB pending for a logged-in
// client, 64 KiB for one not logged in, 10 s without progress);
// QV_TEST_RT_BATCH lowers the most
// alarms a pass reads, so that tests reach full batches with few alarms.
// Operators never set them.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "conf/conf.h"
#include "core/real_time_alarm.h"
#include "core/user_manager.h"
#include "db/mysql.h"
#include "vorl/fd_limit.h"
#include "vorl/flags.h"
#include "vorl/interrupt.h"
#include "vorl/log.h"
#include "vorl/server.h"
#include "vorl/settings.h"
#include "wiring/channel.h"

namespace {

constexpr std::chrono::seconds kIdleCheckPeriod{60};
constexpr std::uint64_t kConnsPerChannel = 3000;
// Listeners, database connections, log and alarm files beside the sockets.
constexpr std::uint64_t kSpareFds = 256;

std::chrono::milliseconds TestDuration(const char* name, std::chrono::milliseconds fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  return std::chrono::milliseconds(std::strtoll(v, nullptr, 10));
}

std::size_t TestSize(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return 0;  // 0: the framework's default
  return static_cast<std::size_t>(std::strtoull(v, nullptr, 10));
}

std::string ServerName(std::int64_t port) { return "omc-tcp-Server-port:" + std::to_string(port); }

vorl::Config ServerSettings(const conf::ChannelConfig& ch) {
  vorl::Config c;
  c.Host = "0.0.0.0";
  c.TCPPort = ch.TCPPort;
  c.Name = ServerName(ch.TCPPort);
  c.MaxConn = 3000;
  c.WorkerPoolSize = 10;
  c.HeartbeatMax = conf::OmcConf.HeartbeatMax;
  c.LogDir = conf::OmcConf.LogDir;
  c.LogFile = conf::OmcConf.LogFile;
  c.SendQueueMaxBytes = TestSize("QV_TEST_SEND_MAX_BYTES");
  c.SendGuestMaxBytes = TestSize("QV_TEST_SEND_GUEST_MAX_BYTES");
  c.SendStallLimit = TestDuration("QV_TEST_SEND_STALL_MS", std::chrono::milliseconds::zero());
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  // 1. Command line and the framework's own reading of the file.
  const std::string path = vorl::flags::ConfigPathFromArgs(argc, argv);
  vorl::settings::LoadOrExit(path);

  // 2. The agent's configuration into conf::OmcConf.
  conf::Init(path);

  // Every channel may hold its full number of connections.
  const std::uint64_t needFds = conf::OmcConf.Channel.size() * kConnsPerChannel + kSpareFds;
  if (const auto lim = vorl::RaiseOpenFileLimit(needFds); !lim.enough) {
    VLOG_ERROR("open-file limit {} (hard {}) is below the {} that {} channels need: connections may be refused",
               lim.now, lim.hard, needFds, conf::OmcConf.Channel.size());
  }

  // 3. The database pool into the global client.
  if (auto err = db::Init(conf::OmcConf.Mysql); !err.ok()) {
    std::fprintf(stderr, "%s\n", err.error().Text().c_str());
    vorl::log::FlushAndExit(2);
  }

  // From here on an interrupt is remembered and ends the agent orderly.
  vorl::InstallInterrupt();

  // 4. Every channel's manager exists before the first server.
  for (const auto& ch : conf::OmcConf.Channel) {
    core::NewManager(ServerName(ch.TCPPort), ch.BindFlag, ch.Province, ch.DeviceCode);
  }

  // 5. One server and one real-time loop per channel, in configuration
  // order. Servers and threads live until the process ends.
  const auto idlePeriod = TestDuration("QV_TEST_IDLE_PERIOD_MS", kIdleCheckPeriod);
  core::RealTimeOptions rt;
  rt.pause = TestDuration("QV_TEST_RT_PAUSE_MS", core::kRealTimePause);
  if (const char* b = std::getenv("QV_TEST_RT_BATCH"); b != nullptr && std::atoll(b) > 0) rt.batchLimit = std::atoll(b);
  static std::vector<std::unique_ptr<vorl::Server>> servers;
  for (std::size_t i = 0; i < conf::OmcConf.Channel.size(); ++i) {
    servers.push_back(wiring::NewChannelServer(ServerSettings(conf::OmcConf.Channel[i]), idlePeriod));
    wiring::RunChannel(*servers.back(), *core::MgrObj[i], rt);
  }

  // 6. Wait for the interrupt. SIGTERM keeps its default action (no line).
  const std::string sig = vorl::WaitInterrupt();
  VLOG_INFO("===exit=== {}", sig);
  vorl::log::FlushAndExit(0);
}
