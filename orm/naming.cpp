/*
 * Turns a CamelCase field name into its snake-case column: SoftenInitialisms first rewrites ID and
 * UID as Id and Uid, then ColumnName puts '_' before each capital that starts a new word and
 * lowers every letter.
 */
#include "orm/naming.h"

#include <cctype>

namespace orm {
namespace {

bool Upper(char c) { return std::isupper(static_cast<unsigned char>(c)) != 0; }
bool Lower(char c) { return std::islower(static_cast<unsigned char>(c)) != 0; }
bool Digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// UID before ID, so that ObjectUID becomes ObjectUid and not ObjectUId.
std::string SoftenInitialisms(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size();) {
    // UID is tested before ID so that ObjectUID becomes ObjectUid, not ObjectUId.
    if (in.substr(i, 3) == "UID") {
      out += "Uid";
      i += 3;
    } else if (in.substr(i, 2) == "ID") {
      out += "Id";
      i += 2;
    } else {
      out += in[i++];
    }
  }
  return out;
}

}  // namespace

std::string ColumnName(std::string_view field) {
  const std::string s = SoftenInitialisms(field);
  std::string out;
  out.reserve(s.size() + 4);
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (i > 0 && Upper(c)) {
      const char prev = s[i - 1];
      const bool next_lower = i + 1 < s.size() && Lower(s[i + 1]);
      // In PVFlag the F gets '_' (V before, l after) but the V does not (F after), giving pv_flag;
      // AId gives a_id.
      if (Lower(prev) || Digit(prev) || (Upper(prev) && next_lower)) out += '_';
    }
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

}  // namespace orm
