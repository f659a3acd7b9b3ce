/*
 * Implements the environment lookup, the connection-string builder and the reader of the two log
 * keys. DsnFromEnv takes the lookup as a parameter, ProcessEnv by default.
 */
#include "sim/setting.h"

#include <cstdlib>

#include "vorl/settings_json.h"

namespace sim {

std::optional<std::string> ProcessEnv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

base::Result<std::string> DsnFromEnv(const EnvLookup& env) {
  // A set but empty TAMSEL_DSN counts as unset and falls through to the built string.
  if (auto dsn = env(kDsnEnv); dsn && !dsn->empty()) return *dsn;
  auto password = env(kPasswordEnv);
  // Only an unset password fails; an empty one is used as it is.
  if (!password) {
    return base::Error(base::ErrorKind::kInvalid, std::string(kDsnEnv) + " or " + std::string(kPasswordEnv) + " is not set");
  }
  std::string addr(kDefaultAddr);
  if (auto a = env(kAddrEnv); a && !a->empty()) {
    addr = *a;
    // A host alone (IPv6 hosts come in brackets) gets the OMC database's port.
    const size_t colon = addr.rfind(':');
    const size_t bracket = addr.rfind(']');
    // The port is added when there is no colon, or when the last colon lies inside brackets: "db"
    // gives "db:33066" and "[::1]" gives "[::1]:33066", while "[::1]:3306" stays as it is.
    if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket)) addr += ":33066";
  }
  return "root:" + *password + "@tcp(" + addr + ")/omc_db?charset=utf8mb4&parseTime=True&loc=Local";
}

LogSetting ReadLogSetting(const std::string& path) {
  LogSetting out;
  auto data = vorl::settings::ReadFile(path);
  if (!data.ok()) return out;
  auto root = vorl::settings::ParseJson(*data);
  // A file that is missing, unreadable, not JSON, or not a JSON object gives both fields empty.
  if (!root.ok() || root->kind != vorl::settings::JsonNode::Kind::Object) return out;
  // As in the agent's configuration: any letter case, the last key wins.
  auto pick = [&](std::string_view key, std::string& field) {
    // Every member is scanned, so the last matching string wins; a non-string value is skipped and
    // leaves any earlier value in place.
    for (const auto& [k, v] : root->members) {
      if (v.kind == vorl::settings::JsonNode::Kind::String && vorl::settings::KeyMatches(k, key)) field = v.text;
    }
  };
  pick("log_dir", out.dir);
  pick("log_file", out.file);
  return out;
}

}  // namespace sim
