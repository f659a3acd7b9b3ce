/*
 * Renders an argument Value as report text, with one visitor overload per alternative; texts and
 * times go through Quote.
 */
#include "orm/value.h"

#include <fmt/format.h>

namespace orm {
namespace {

// A backslash goes before every quote and backslash, so it's becomes 'it\'s'.
std::string Quote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  out += '\'';
  return out;
}

}  // namespace

std::string ExplainValue(const Value& v) {
  struct V {
    std::string operator()(const Null&) const { return "NULL"; }
    std::string operator()(int64_t i) const { return std::to_string(i); }
    std::string operator()(const std::string& s) const { return Quote(s); }
    std::string operator()(const Time& t) const {
      // The zero time shows as MySQL's zero date. Otherwise milliseconds are added whenever micro
      // is nonzero, truncated, so 500 µs gives .000.
      if (t.IsZero()) return "'0000-00-00 00:00:00'";
      const Civil c = t.ToCivil();
      std::string s = t.Format();
      if (c.micro != 0) s += fmt::format(".{:03d}", c.micro / 1000);
      return Quote(s);
    }
    std::string operator()(const std::vector<int64_t>& l) const {
      // An empty list shows as NULL; any other list is joined with commas and no spaces.
      if (l.empty()) return "NULL";
      std::string s;
      for (size_t i = 0; i < l.size(); ++i) s += (i ? "," : "") + std::to_string(l[i]);
      return s;
    }
  };
  return std::visit(V{}, v);
}

}  // namespace orm
