#include "conf/conf.h"

#include <sys/stat.h>

#include <cstdio>

#include "vorl/log.h"
#include "vorl/settings_json.h"

namespace conf {

Config OmcConf;

std::chrono::seconds Config::IdleLimit() const {
  return HeartbeatMax == 0 ? std::chrono::seconds(10) : std::chrono::seconds(HeartbeatMax);
}

base::Status Reload(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    VLOG_ERROR("Config File {} is not exist!!", path);
    return base::Error(base::ErrorKind::kNotFound, "config file is not exist");
  }
  auto data = vorl::settings::ReadFile(path);
  if (!data.ok()) return data.error();
  return Decode(*data, OmcConf);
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
