#pragma once
// Router of login requests (type 1), answered as type 2 "ackLoginAlarm".
#include "vorl/iface.h"

namespace api {

class LoginApi final : public vorl::BaseRouter {
 public:
  // Checks the body (user, key, type), the account and the repeat-login
  // rule, then marks the connection's user logged in. A failed account
  // check counts against the connection, which is stopped right after the
  // answer from its third such failure on. Neither the body nor the
  // password reaches a log line. No state; the connection's worker thread.
  void Handle(vorl::IRequest& request) override;
};

}  // namespace api
