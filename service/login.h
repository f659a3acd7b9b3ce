#pragma once
// The account check of a login.
#include <string_view>

#include "base/error.h"

namespace service {

// Empty when `user` holds a row with account_id = name (the one with the
// lowest id) whose bcrypt hash matches pw. Otherwise the read's own error,
// unchanged ("record not found" for an unknown name), or "incorrect username
// and password" after the error line "Password Login[<name>]:<reason>".
// Neither pw nor the hash ever reaches a log line or an error. Runs on the
// caller's thread, any thread; takes as long as the hash's cost asks.
base::Status UserLogin(std::string_view name, std::string_view pw);

}  // namespace service
