/*
 * Handler helpers: splitting a bind flag on its single '#', and turning a request into a decoded
 * message body tagged with the connection's UID, stopping the connection when it has none.
 */
#include "core/utils.h"

namespace core {

std::pair<NeBind, base::Status> ConvertBindFlag(std::string_view bindFlag) {
  const std::size_t sep = bindFlag.find('#');
  // The second search starts just past the first '#', so "a#b#c" fails while "#" gives two empty
  // parts.
  if (sep == std::string_view::npos || bindFlag.find('#', sep + 1) != std::string_view::npos) {
    return {NeBind{}, base::Error(base::ErrorKind::kInvalid, "ne bind flag invalid")};
  }
  return {NeBind{std::string(bindFlag.substr(0, sep)), std::string(bindFlag.substr(sep + 1))},
          base::Status()};
}

base::Result<omc::MsgBody> APIDecode(vorl::IRequest& request, const std::vector<std::string>& checker) {
  omc::MsgBody body;
  body.RawData = std::string(request.GetData());
  if (!body.Decode().ok()) return base::Error(base::ErrorKind::kInvalid, "inlaid message body");
  for (const auto& key : checker) {
    // Only the presence of each key is checked, never its value.
    if (!body.Msg.contains(key)) return base::Error(base::ErrorKind::kInvalid, "missing parameter of message body");
  }
  const auto& conn = request.GetConnection();
  auto uid = conn->GetProperty("UID");
  if (!uid.ok()) {
    conn->Stop();
    return base::Error(base::ErrorKind::kInternal, "server internal error");
  }
  body.UID = std::move(uid).value();
  return body;
}

}  // namespace core
