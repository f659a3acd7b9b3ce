/*
 * Encodes and decodes the text body: Decode splits RawData after the leading name into key=value
 * pairs in Msg, and Pack rebuilds RawData from MsgName and the pairs named in Keys.
 */
#include "omc/msg.h"

#include <string_view>

namespace omc {

base::Status MsgBody::Decode() {
  const std::string_view raw = RawData;
  std::size_t pos = raw.find(';');
  // With no ';', as in "abc", Msg is left unchanged.
  if (pos == std::string_view::npos) return base::Status();  // the name alone
  while (pos != std::string_view::npos) {
    const std::size_t begin = pos + 1;
    pos = raw.find(';', begin);
    const std::string_view elem =
        raw.substr(begin, pos == std::string_view::npos ? std::string_view::npos : pos - begin);
    const std::size_t eq = elem.find('=');
    // "a" and "a=b=c" both fail, as does the empty element left by ";;" or a trailing ";".
    if (eq == std::string_view::npos || elem.find('=', eq + 1) != std::string_view::npos) {
      return base::Error(base::ErrorKind::kInvalid, "invalid msg body");
    }
    // A repeated key keeps its last value.
    Msg.insert_or_assign(std::string(elem.substr(0, eq)), std::string(elem.substr(eq + 1)));
  }
  return base::Status();
}

base::Status MsgBody::Pack() {
  std::string out = MsgName;
  for (const auto& key : Keys) {
    out += ';';
    out += key;
    out += '=';
    if (auto it = Msg.find(key); it != Msg.end()) out += it->second;
  }
  RawData = std::move(out);
  return base::Status();
}

}  // namespace omc
