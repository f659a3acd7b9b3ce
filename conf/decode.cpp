/*
 * Turns a JSON text into Config fields without changing the target until the whole text is known
 * to be good. Decode parses the text, copies the current Config, and lets a Decoder walk the root
 * object's keys onto that copy. Per-field helpers skip nulls, store values of the right kind, and
 * record a type error through Fail. Only when no error was recorded is the copy moved into the
 * caller's Config.
 */
#include <charconv>
#include <string>

#include "conf/conf.h"
#include "vorl/settings_json.h"

namespace conf {
namespace {

using vorl::settings::JsonNode;
using Kind = JsonNode::Kind;

// Collects the first type error and goes on, so that a later syntax-free
// text is refused for its first bad value.
struct Decoder {
  // Empty until the first failure. Fail leaves it alone after that, so the reported error is the
  // earliest bad field in key order.
  base::Status err;

  // A number that is no int64 is shown with its literal text.
  void Fail(const JsonNode& v, std::string_view field, std::string_view type) {
    if (!err.ok()) return;
    std::string what(vorl::settings::KindName(v.kind));
    // For an int64 field the literal is kept, so 1.5 for heartbeat_max shows "1.5" in the message.
    if (v.kind == Kind::Number && type == "int64") what += " " + v.text;
    err = base::Error(base::ErrorKind::kInvalid, "json: cannot decode " + what + " into field " + std::string(field) + " of type " +
                      std::string(type));
  }

  void Text(const JsonNode& v, std::string_view field, std::string& out) {
    if (v.kind == Kind::Null) return;
    if (v.kind != Kind::String) return Fail(v, field, "string");
    out = v.text;
  }

  void Int(const JsonNode& v, std::string_view field, std::int64_t& out) {
    if (v.kind == Kind::Null) return;
    if (v.kind != Kind::Number) return Fail(v, field, "int64");
    std::int64_t n = 0;
    const char* end = v.text.data() + v.text.size();
    auto [p, ec] = std::from_chars(v.text.data(), end, n);
    // Any non-integral literal, an out-of-range one such as 9223372036854775808, or one with
    // trailing characters fails, and out keeps its old value.
    if (!v.integral || ec != std::errc() || p != end) return Fail(v, field, "int64");
    out = n;
  }

  void Channel(const JsonNode& v, ChannelConfig& ch) {
    if (v.kind == Kind::Null) return;
    if (v.kind != Kind::Object) return Fail(v, "Config.channel", "ChannelConfig");
    for (const auto& [key, val] : v.members) {
      if (Is(key, "tcp_port")) {
        Int(val, "ChannelConfig.channel.tcp_port", ch.TCPPort);
      } else if (Is(key, "bind_flag")) {
        Text(val, "ChannelConfig.channel.bind_flag", ch.BindFlag);
      } else if (Is(key, "province")) {
        Text(val, "ChannelConfig.channel.province", ch.Province);
      } else if (Is(key, "device_code")) {
        Text(val, "ChannelConfig.channel.device_code", ch.DeviceCode);
      }
    }
  }

  void Channels(const JsonNode& v, std::vector<ChannelConfig>& out) {
    if (v.kind == Kind::Null) return;
    if (v.kind != Kind::Array) return Fail(v, "Config.channel", "[]ChannelConfig");
    // A fresh list sized to the array replaces the previous channels outright. A null element
    // stays a default ChannelConfig.
    std::vector<ChannelConfig> list(v.items.size());
    for (std::size_t i = 0; i < v.items.size(); ++i) Channel(v.items[i], list[i]);
    out = std::move(list);
  }

  void Root(const JsonNode& v, Config& cfg) {
    // Members are visited in text order, so a repeated key overwrites the earlier value. Unmatched
    // keys fall through all branches and are ignored.
    for (const auto& [key, val] : v.members) {
      if (Is(key, "mysql")) {
        Text(val, "Config.mysql", cfg.Mysql);
      } else if (Is(key, "ftp_root")) {
        Text(val, "Config.ftp_root", cfg.FTPRoot);
      } else if (Is(key, "channel")) {
        Channels(val, cfg.Channel);
      } else if (Is(key, "name")) {
        Text(val, "Config.name", cfg.Name);
      } else if (Is(key, "max_conn")) {
        Int(val, "Config.max_conn", cfg.MaxConn);
      } else if (Is(key, "worker_pool_size")) {
        Int(val, "Config.worker_pool_size", cfg.WorkerPoolSize);
      } else if (Is(key, "heartbeat_max")) {
        Int(val, "Config.heartbeat_max", cfg.HeartbeatMax);
      } else if (Is(key, "log_dir")) {
        Text(val, "Config.log_dir", cfg.LogDir);
      } else if (Is(key, "log_file")) {
        Text(val, "Config.log_file", cfg.LogFile);
      }
    }
  }

  // No two keys of a record differ only in letter case, so the exact match
  // and the case-blind one always pick the same field.
  static bool Is(std::string_view key, std::string_view name) {
    return key == name || vorl::settings::KeyMatches(key, name);
  }
};

}  // namespace

base::Status Decode(std::string_view text, Config& cfg) {
  auto root = vorl::settings::ParseJson(text);
  if (!root.ok()) return root.error();
  // A bare null is accepted and changes nothing.
  if (root->kind == Kind::Null) return base::Status();
  if (root->kind != Kind::Object) {
    return base::Error(base::ErrorKind::kInvalid, "json: cannot decode " + std::string(vorl::settings::KindName(root->kind)) +
                       " into value of type Config");
  }
  // Work on a copy so that a type error found midway leaves cfg exactly as it was.
  Config next = cfg;
  Decoder d;
  d.Root(*root, next);
  if (!d.err.ok()) return d.err;
  cfg = std::move(next);
  return base::Status();
}

}  // namespace conf
