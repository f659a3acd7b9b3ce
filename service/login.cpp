/*
 * Checks a login's name and password against the stored user account, passing a failed read on
 * unchanged and turning a password mismatch into a refusal.
 */
#include "service/login.h"

#include "db/mysql.h"
#include "lib/password.h"
#include "model/user.h"
#include "vorl/log.h"

namespace service {

base::Status UserLogin(std::string_view name, std::string_view pw) {
  model::User account;
  if (auto err = db::Client().Model<model::User>().Where("account_id=?", name).First(account); !err.ok()) {
    // Only a not-found read runs the dummy comparison; any other read error returns without
    // comparing.
    if (err.error().Is(base::ErrorKind::kNotFound)) lib::CompareAgainstDummy(pw);
    return err;
  }
  if (auto err = lib::Compare(account.Password, pw); !err.ok()) {
    VLOG_ERROR("Password Login[{}]:{}", name, err.error().Text());
    // The comparison's reason goes only to the log line; the caller gets the fixed refusal text,
    // whatever the reason.
    return base::Error(base::ErrorKind::kRefused, "incorrect username and password");
  }
  return base::Status();
}

}  // namespace service
