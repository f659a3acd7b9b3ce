#pragma once
// Reading and parsing of the JSON configuration file, shared by the
// framework's own settings and the agent's configuration. The parsed tree
// keeps object members in file order, duplicates included, and the literal
// text of numbers, so that decoders can apply their own rules (last key
// wins, integers only where integers are due).
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace vorl::settings {

struct JsonNode {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  bool integral = false;  // a Number written without fraction or exponent
  std::string text;       // a String's value, or a Number's literal text
  std::vector<JsonNode> items;
  std::vector<std::pair<std::string, JsonNode>> members;
};

// Parses a whole JSON text. A syntax error (also an empty text) comes back
// with a message naming line and column. Any thread.
base::Result<JsonNode> ParseJson(std::string_view text);

// "null", "bool", "number", "string", "array" or "object". Any thread.
std::string_view KindName(JsonNode::Kind kind);

// True if key equals name ignoring letter case (with the Unicode folds
// that map onto ASCII letters: long s and the Kelvin sign). Any thread.
bool KeyMatches(std::string_view key, std::string_view name);

// Reads a whole file; errors read "open <path>: <reason>" or
// "read <path>: <reason>". Any thread.
base::Result<std::string> ReadFile(const std::string& path);

}  // namespace vorl::settings
