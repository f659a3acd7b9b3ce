// quelvane: the northbound alarm interface agent.
#include <cstdio>
#include <string>

#include "conf/conf.h"
#include "db/mysql.h"
#include "vorl/flags.h"
#include "vorl/interrupt.h"
#include "vorl/log.h"
#include "vorl/settings.h"

int main(int argc, char** argv) {
  // 1. Command line and the framework's own reading of the file.
  const std::string path = vorl::flags::ConfigPathFromArgs(argc, argv);
  vorl::settings::LoadOrExit(path);

  // 2. The agent's configuration into conf::OmcConf.
  conf::Init(path);

  // 3. The database pool into the global client.
  if (auto err = db::Init(conf::OmcConf.Mysql)) {
    std::fprintf(stderr, "%s\n", err->Text().c_str());
    vorl::log::FlushAndExit(2);
  }

  // 4-6. Channel managers, then one TCP server and one real-time task per
  // channel, in configuration order: to be added with the TCP server set-up.

  // 7. Wait for the interrupt. SIGTERM keeps its default action (no line).
  const std::string sig = vorl::WaitInterrupt();
  VLOG_INFO("===exit=== {}", sig);
  vorl::log::FlushAndExit(0);
}
