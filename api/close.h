#pragma once
// Router of close requests (type 10).
#include "vorl/iface.h"

namespace api {

class CloseApi final : public vorl::BaseRouter {
 public:
  // Asks the request's connection to stop; reads nothing, sends nothing.
  // The connection's worker thread.
  void Handle(vorl::IRequest& request) override;
};

}  // namespace api
