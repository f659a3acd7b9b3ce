#pragma once
// bcrypt comparison of a clear-text password with its stored hash.
#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace lib {

// Empty on a match. Otherwise an error whose text says why: the stored value
// is no well-formed bcrypt hash ("$2" with an optional letter, a cost 04..31,
// a 22-character salt, the hash), or the password does not match. The
// version letter does not change the computation. The password never shows
// in an error text. Takes as long as the stored cost asks. Only the first
// 72 bytes of the password count, as in every bcrypt. Any thread.
base::Status Compare(std::string_view hashedPassword, std::string_view password);

// Compares the password with a fixed hash of cost 10 (the usual cost of
// stored accounts) and discards the outcome: run for a user name without an
// account, so that the reply takes as long as for a wrong password and its
// timing does not tell which accounts exist. Any thread.
void CompareAgainstDummy(std::string_view password);

// How many bcrypt computations this process has run. Any thread.
std::uint64_t BcryptRuns();

}  // namespace lib
