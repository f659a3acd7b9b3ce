#pragma once
// Request utilities shared by the handlers.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "omc/msg.h"
#include "vorl/iface.h"

namespace core {

// The two parts of a bind flag.
struct NeBind {
  std::string NeType;
  std::string NeId;
};

// Splits "<type>#<id>" (either part may be empty). Without exactly one "#":
// two empty texts and "ne bind flag invalid". Callers go on with the values
// whatever the error. Any thread.
std::pair<NeBind, base::Status> ConvertBindFlag(std::string_view bindFlag);

// Decodes the request body, checks that every key of checker is present
// (an empty value passes) and sets the body's UID from the connection
// property "UID". Errors: "inlaid message body", "missing parameter of
// message body", and "server internal error" after asking the connection to
// stop when it has no "UID". Worker thread of the request's connection.
base::Result<omc::MsgBody> APIDecode(vorl::IRequest& request, const std::vector<std::string>& checker);

}  // namespace core
