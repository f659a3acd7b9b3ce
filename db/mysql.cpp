/*
 * Holds the single process-wide database handle: Init opens it and sets the pool limits, Client
 * dereferences it, and SetClient replaces it.
 */
#include "db/mysql.h"

#include <utility>

#include "vorl/log.h"

namespace db {
namespace {

// Set once at start-up, read by every thread afterwards.
std::shared_ptr<orm::DB>& Global() {
  // A function-local static is constructed on first use, whatever the order in which other files'
  // statics start up.
  static std::shared_ptr<orm::DB> handle;
  return handle;
}

}  // namespace

base::Status Init(std::string_view dsn) {
  auto opened = orm::DB::Open(dsn);
  if (!opened.ok()) {
    VLOG_ERROR("open mysql {} error, {}", orm::DsnWithoutPassword(dsn), opened.error().Text());
    return opened.error();
  }
  (*opened)->SetMaxIdleConns(kMaxIdleConns);
  (*opened)->SetMaxOpenConns(kMaxOpenConns);
  // The pool limits are set before the handle is published.
  Global() = std::move(*opened);
  return base::Status();
}

orm::DB& Client() { return *Global(); }

void SetClient(std::shared_ptr<orm::DB> handle) { Global() = std::move(handle); }

}  // namespace db
