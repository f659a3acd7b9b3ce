#pragma once
// The text body of requests and acknowledgements: a message name, then
// key=value pairs, all joined by ";". No escaping of any kind.
#include <map>
#include <string>
#include <vector>

#include "base/error.h"

namespace omc {

struct MsgBody {
  std::string UID;                          // caller's connected user, set by core::APIDecode
  std::string RawData;                      // encoded body: Decode's input, Pack's output
  std::string MsgName;                      // written first by Pack; Decode leaves it alone
  std::map<std::string, std::string> Msg;   // the pairs
  std::vector<std::string> Keys;            // order in which Pack writes the pairs

  // Adds the pairs of RawData to Msg; the first element (the name) is
  // skipped. Fails with "invalid msg body" on the first element that does not
  // split on "=" into exactly two parts; pairs stored before it stay in Msg.
  // Owning thread only.
  base::Status Decode();

  // RawData = MsgName, then ";key=value" for each key of Keys in order (a key
  // missing from Msg is written with an empty value). Never fails.
  // Owning thread only.
  base::Status Pack();
};

}  // namespace omc
