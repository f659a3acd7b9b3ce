#include "vorl/settings_json.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

namespace vorl::settings {
namespace {

constexpr std::size_t kMaxDepth = 10000;

// Builds a JsonNode tree from parser events.
class TreeBuilder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  JsonNode root;
  std::string error;

  bool null() override { return Add(JsonNode{}) != nullptr; }
  bool boolean(bool val) override {
    JsonNode n;
    n.kind = JsonNode::Kind::Bool;
    n.boolean = val;
    return Add(std::move(n)) != nullptr;
  }
  bool number_integer(number_integer_t val) override { return Number(std::to_string(val), true); }
  bool number_unsigned(number_unsigned_t val) override { return Number(std::to_string(val), true); }
  bool number_float(number_float_t, const string_t& s) override { return Number(s, false); }
  bool string(string_t& val) override {
    JsonNode n;
    n.kind = JsonNode::Kind::String;
    n.text = std::move(val);
    return Add(std::move(n)) != nullptr;
  }
  bool binary(binary_t&) override { return false; }  // never produced by JSON text
  bool start_object(std::size_t) override { return Open(JsonNode::Kind::Object); }
  bool key(string_t& val) override {
    key_ = std::move(val);
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return Open(JsonNode::Kind::Array); }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    // Drop the library's "[json.exception...] " tag; keep the description.
    std::string_view what = ex.what();
    if (auto pos = what.find("] "); what.starts_with("[") && pos != std::string_view::npos) {
      what.remove_prefix(pos + 2);
    }
    // The library quotes the text last read, which may be a secret such as
    // the database password; the position in the message says enough.
    if (auto pos = what.find("; last read"); pos != std::string_view::npos) what = what.substr(0, pos);
    error = what;
    return false;
  }

 private:
  bool Number(std::string literal, bool integral) {
    JsonNode n;
    n.kind = JsonNode::Kind::Number;
    n.integral = integral;
    n.text = std::move(literal);
    return Add(std::move(n)) != nullptr;
  }

  bool Open(JsonNode::Kind kind) {
    if (stack_.size() >= kMaxDepth) {
      error = "JSON nesting too deep";
      return false;
    }
    JsonNode n;
    n.kind = kind;
    JsonNode* added = Add(std::move(n));
    stack_.push_back(added);
    return true;
  }

  // Places a value in the open container (or as the root). A container's
  // address stays valid while it is open: its siblings come after it closes.
  JsonNode* Add(JsonNode n) {
    if (stack_.empty()) {
      root = std::move(n);
      return &root;
    }
    JsonNode* parent = stack_.back();
    if (parent->kind == JsonNode::Kind::Array) {
      parent->items.push_back(std::move(n));
      return &parent->items.back();
    }
    parent->members.emplace_back(std::move(key_), std::move(n));
    key_.clear();
    return &parent->members.back().second;
  }

  std::vector<JsonNode*> stack_;
  std::string key_;
};

// Folds one UTF-8 character at s[i] to a lower-case ASCII letter where a
// simple fold exists, advancing i; other bytes come back as they are.
char32_t FoldNext(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b == 0xC5 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xBF) {
    i += 2;
    return U's';  // U+017F LATIN SMALL LETTER LONG S
  }
  if (b == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x84 &&
      static_cast<unsigned char>(s[i + 2]) == 0xAA) {
    i += 3;
    return U'k';  // U+212A KELVIN SIGN
  }
  ++i;
  return static_cast<char32_t>(b < 0x80 ? std::tolower(b) : b);
}

std::string ErrnoText(int err) {
  std::string t = std::strerror(err);
  if (!t.empty()) t[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(t[0])));
  return t;
}

}  // namespace

base::Result<JsonNode> ParseJson(std::string_view text) {
  TreeBuilder builder;
  const bool ok = nlohmann::json::sax_parse(text, &builder);
  if (!ok) return base::Error(base::ErrorKind::kInvalid, builder.error.empty() ? std::string("invalid JSON") : builder.error);
  return std::move(builder.root);
}

std::string_view KindName(JsonNode::Kind kind) {
  switch (kind) {
    case JsonNode::Kind::Null:
      return "null";
    case JsonNode::Kind::Bool:
      return "bool";
    case JsonNode::Kind::Number:
      return "number";
    case JsonNode::Kind::String:
      return "string";
    case JsonNode::Kind::Array:
      return "array";
    case JsonNode::Kind::Object:
      break;
  }
  return "object";
}

bool KeyMatches(std::string_view key, std::string_view name) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < key.size() && j < name.size()) {
    if (FoldNext(key, i) != FoldNext(name, j)) return false;
  }
  return i == key.size() && j == name.size();
}

#ifdef _WIN32
constexpr int kReadFlags = O_RDONLY | O_BINARY;  // text mode would drop the CRs of CRLF
#else
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC;
#endif

base::Result<std::string> ReadFile(const std::string& path) {
  struct Fd {
    int fd;
    ~Fd() {
      if (fd >= 0) ::close(fd);
    }
  } f{::open(path.c_str(), kReadFlags)};
  if (f.fd < 0) return base::Error(base::ErrorKind::kIo, "open " + path + ": " + ErrnoText(errno));
  std::string data;
  char chunk[16384];
  for (;;) {
    const ssize_t n = ::read(f.fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Error(base::ErrorKind::kIo, "read " + path + ": " + ErrnoText(errno));
    }
    if (n == 0) break;
    data.append(chunk, static_cast<std::size_t>(n));
  }
  return data;
}

}  // namespace vorl::settings
