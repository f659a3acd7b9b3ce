#pragma once
// Router of resynchronisation requests (type 3), answered as type 4
// "ackSyncAlarmMsg".
#include <cstdint>
#include <optional>
#include <string_view>

#include "vorl/iface.h"

namespace api {

class SyncAlarmApi final : public vorl::BaseRouter {
 public:
  // For a user logged in with "msg": checks alarmSeq and that the channel's
  // NE holds an alarm from it on, then sets the channel's alarm sequence to
  // it; the real-time loop pushes from there at its next pass. No state;
  // the connection's worker thread.
  void Handle(vorl::IRequest& request) override;
};

// alarmSeq as accepted: a signed decimal (ParseSignedDecimal) within
// 1 .. 2147483647 (nothing above can be delivered as a 32-bit sequence);
// anything else is refused. Any thread.
std::optional<std::int32_t> ParseAlarmSeq(std::string_view text);

}  // namespace api
