#include "conf/conf.h"

#include <sys/stat.h>

#include <cstdio>

#include "vorl/log.h"
#include "vorl/settings_json.h"

namespace conf {

Config OmcConf;

std::chrono::seconds Config::IdleLimit() const {
  // A negative limit would close even talking peers at every check.
  return HeartbeatMax <= 0 ? std::chrono::seconds(10) : std::chrono::seconds(HeartbeatMax);
}

base::Status Reload(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    VLOG_ERROR("Config File {} is not exist!!", path);
    return base::Error(base::ErrorKind::kNotFound, "config file is not exist");
  }
  auto data = vorl::settings::ReadFile(path);
  if (!data.ok()) return data.error();
  if (auto err = Decode(*data, OmcConf); !err.ok()) return err;
  // Passed on as it is, a negative limit would close even talking peers at
  // every idle check.
  if (OmcConf.HeartbeatMax < 0) {
    VLOG_ERROR("heartbeat_max {} is negative: taken as 0, the idle limit is {} seconds", OmcConf.HeartbeatMax,
               OmcConf.IdleLimit().count());
    OmcConf.HeartbeatMax = 0;
  }
  return base::Status();
}

void Init(const std::string& path) {
  std::printf("filePath: %s\n", path.c_str());
  std::fflush(stdout);
  if (auto err = Reload(path); !err.ok()) {
    VLOG_ERROR("Config File {} error, ", err.error().Text());
    std::fprintf(stderr, "%s\n", err.error().Text().c_str());
    vorl::log::FlushAndExit(2);
  }
}

}  // namespace conf
