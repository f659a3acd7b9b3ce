#pragma once
// bcrypt comparison of a clear-text password with its stored hash.
#include <string_view>

#include "base/error.h"

namespace lib {

// Empty on a match. Otherwise an error whose text says why: the stored value
// is no well-formed bcrypt hash ("$2" with an optional letter, a cost 04..31,
// a 22-character salt, the hash), or the password does not match. The
// version letter does not change the computation. The password never shows
// in an error text. Takes as long as the stored cost asks. Any thread.
base::Status Compare(std::string_view hashedPassword, std::string_view password);

}  // namespace lib
