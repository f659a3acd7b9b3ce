#pragma once
// Router of heartbeat requests (types 8 and 255), answered as type 9.
#include "vorl/iface.h"

namespace api {

class HeartBeatApi final : public vorl::BaseRouter {
 public:
  // Answers "ackHeartBeat;reqId=<id>" echoing the request's reqId, or a
  // failure for an undecodable body or a missing reqId. No state; the
  // connection's worker thread.
  void Handle(vorl::IRequest& request) override;
};

}  // namespace api
