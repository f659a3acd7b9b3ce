/*
 * Checks the framework's part of the configuration file in steps: stat, read, parse into a
 * JsonNode tree, then test each "Name" member for its type; nothing from the file is kept.
 */
#include "vorl/settings.h"

#include <sys/stat.h>

#include <cstdio>

#include "vorl/log.h"
#include "vorl/settings_json.h"

namespace vorl::settings {

base::Status Load(const std::string& path) {
  struct stat st {};
  // Any stat failure, not only a missing file, is logged and returns success, so a program can
  // start without a file.
  if (::stat(path.c_str(), &st) != 0) {
    VLOG_ERROR("Config File {} is not exist!!", path);
    return base::Status();
  }
  auto data = ReadFile(path);
  if (!data.ok()) return data.error();
  auto root = ParseJson(*data);
  if (!root.ok()) return root.error();
  if (root->kind == JsonNode::Kind::Null) return base::Status();
  if (root->kind != JsonNode::Kind::Object) {
    return base::Error(base::ErrorKind::kInvalid, "json: cannot decode " + std::string(KindName(root->kind)) +
                       " into value of type Settings");
  }
  // Every matching member is checked, duplicates and case variants such as "NAME" included, so one
  // of the wrong type fails the file even when another is text.
  for (const auto& [key, value] : root->members) {
    if (!KeyMatches(key, "Name")) continue;
    if (value.kind != JsonNode::Kind::String && value.kind != JsonNode::Kind::Null) {
      return base::Error(base::ErrorKind::kInvalid, "json: cannot decode " + std::string(KindName(value.kind)) +
                         " into field Settings.Name of type string");
    }
  }
  return base::Status();
}

void LoadOrExit(const std::string& path) {
  if (auto err = Load(path); !err.ok()) {
    std::fprintf(stderr, "%s\n", err.error().Text().c_str());
    log::FlushAndExit(2);
  }
}

}  // namespace vorl::settings
