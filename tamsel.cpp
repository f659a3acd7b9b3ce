// tamsel: the alarm data simulator. It keeps inserting copies of the lowest
// stored alarms of NE SMF/SZ_01 under rising sequence numbers, so that an
// agent channel bound to that NE always has new alarms to deliver. It runs
// until it is ended from outside.
//
// Command line: the framework's -c (settings file, default conf/vorl.json
// under the working directory). Of that file only log_dir and log_file are
// used, with the agent's meaning: without log_file the log stays on
// standard error.
//
// Database: the connection string comes from the environment, never from
// code or the command line:
//   TAMSEL_DSN          the whole connection string, or else
//   TAMSEL_DB_PASSWORD  (required) and TAMSEL_DB_ADDR (host:port, default
//                       127.0.0.1:33066), giving
//     root:<password>@tcp(<addr>)/omc_db?charset=utf8mb4&parseTime=True&loc=Local
// The password is never logged: failures show the string without it.
//
// Event times are copied as the stored wall clock. The connection hands
// them over as RFC 3339 text with the local offset; a strict server refuses
// that offset in a DATETIME, so copies send the same wall clock without it.
#include <cstdio>
#include <string>

#include "sim/data_mock.h"
#include "sim/pause.h"
#include "sim/setting.h"
#include "vorl/flags.h"
#include "vorl/log.h"
#include "vorl/settings.h"

int main(int argc, char** argv) {
  // The framework's start-up: the command line and its settings file.
  const std::string path = vorl::flags::ConfigPathFromArgs(argc, argv);
  vorl::settings::LoadOrExit(path);
  const sim::LogSetting logs = sim::ReadLogSetting(path);
  vorl::log::SwitchToFile(logs.dir, logs.file);

  auto dsn = sim::DsnFromEnv();
  if (!dsn.ok()) {
    VLOG_ERROR("{}", dsn.error().Text());
    std::fprintf(stderr, "%s\n", dsn.error().Text().c_str());
    vorl::log::FlushAndExit(2);
  }

  sim::DataMock(*dsn);

  // A read failed: stay, idle, until ended from outside.
  sim::IdleForever();
}
