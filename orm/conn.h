#pragma once
// One client connection to the server (MariaDB Connector/C), used by one
// thread at a time: the pool hands it to a single caller.
#include <memory>
#include <string>
#include <unordered_map>

#include "base/error.h"
#include "orm/db.h"
#include "orm/dsn.h"
#include "orm/rows.h"

struct st_mysql;
struct st_mysql_stmt;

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
  // *insert_id when given. With keep, the prepared statement stays with the
  // connection for the next Exec of the same text (one round trip then).
  base::Result<int64_t> Exec(const Statement& st, int64_t* insert_id = nullptr, bool keep = false);
  base::Status Ping();

  // The connection failed underneath and must not be reused.
  bool Broken() const noexcept { return broken_; }
  // The last failure happened before the server could act on the statement
  // (nothing ran), so it may be sent again on a fresh connection.
  bool Retryable() const noexcept { return retryable_; }
  // The last failure was the server declining as a whole (lock wait
  // timeout, deadlock, read-only, missing grant): the statement was rolled
  // back and may be sent again later.
  bool Transient() const noexcept { return transient_; }
  // The server's id of this connection (mysql_thread_id at connect), by
  // which another connection can end its statement.
  unsigned long ServerId() const noexcept { return server_id_; }

 private:
  Conn(st_mysql* my, const DsnConfig& cfg, unsigned long server_id) : my_(my), cfg_(cfg), server_id_(server_id) {}
  base::Error Fail(unsigned err, const char* sqlstate, const char* msg, bool before_execute);
  // The server closed the idle connection (or sent something unasked),
  // seen without sending anything.
  bool PeerClosed() const;
  base::Error FailConn(bool before_execute);

  struct StmtCloser {
    void operator()(st_mysql_stmt* s) const;
  };
  using KeptStmt = std::unique_ptr<st_mysql_stmt, StmtCloser>;
  // Kept prepared statements by SQL text; a few shapes of insert at most.
  static constexpr size_t kMaxKept = 16;

  st_mysql* my_;
  const DsnConfig& cfg_;
  std::unordered_map<std::string, KeptStmt> kept_;
  bool broken_ = false;
  bool retryable_ = false;
  bool transient_ = false;
  unsigned long server_id_;
};

}  // namespace orm
