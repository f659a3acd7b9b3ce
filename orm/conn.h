#pragma once
// One client connection to the server (MariaDB Connector/C), used by one
// thread at a time: the pool hands it to a single caller.
#include <memory>
#include <string>

#include "base/error.h"
#include "orm/db.h"
#include "orm/dsn.h"
#include "orm/rows.h"

struct st_mysql;

namespace orm {

class Conn {
 public:
  // Connects; the error text names the server's reason, never the password.
  static base::Result<std::unique_ptr<Conn>> Dial(const DsnConfig& cfg);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // A statement that may return rows.
  base::Result<RowSet> Query(const Statement& st);
  // A statement without rows: returns rows affected, and the new id in
  // *insert_id when given.
  base::Result<int64_t> Exec(const Statement& st, int64_t* insert_id = nullptr);
  base::Status Begin();
  base::Status Commit();
  base::Status Rollback();
  base::Status Ping();

  // The connection failed underneath and must not be reused.
  bool Broken() const noexcept { return broken_; }
  // The last failure happened before the server could act on the statement
  // (nothing ran), so it may be sent again on a fresh connection.
  bool Retryable() const noexcept { return retryable_; }

 private:
  Conn(st_mysql* my, const DsnConfig& cfg) : my_(my), cfg_(cfg) {}
  base::Error Fail(unsigned err, const char* sqlstate, const char* msg, bool before_execute);
  base::Error FailConn(bool before_execute);

  st_mysql* my_;
  const DsnConfig& cfg_;
  bool broken_ = false;
  bool retryable_ = false;
};

}  // namespace orm
