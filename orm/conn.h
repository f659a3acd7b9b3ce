#pragma once
// One client connection to the server (MariaDB Connector/C), used by one
// thread at a time: the pool hands it to a single caller.
#include <chrono>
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

// Time-outs in force when the connection string names none. Without them a
// server that stops answering (a frozen process, a peer that accepts and
// never speaks) holds the caller for ever, and with it whatever the caller
// holds across its statement (a lock, a worker thread).
//   connect: TCP connect, then the wait for the server's greeting; a
//     greeting is one packet sent at once, so 10 s is generous even on a
//     busy server, and it bounds a login's redial.
//   read, write: each wait for the socket to become readable or writable
//     (not the whole statement). The longest silent stretch is the
//     server's work before the first byte of a result: a 4,000-alarm
//     real-time batch, a 1,000-row page of a file selection, or the commit
//     of a 1,000-row delivery group takes well under a second on an idle
//     server and may take seconds on a busy one; 30 s leaves ample room. The
//     client library waits once per read or write, not a multiple of it
//     (measured with 1 s time-outs: a statement on a frozen server fails
//     after 1.0 s, or 2.0 s when it is sent again on a fresh connection,
//     whose greeting costs the connect time-out).
inline constexpr std::chrono::seconds kDefaultConnectTimeout{10};
inline constexpr std::chrono::seconds kDefaultReadTimeout{30};
inline constexpr std::chrono::seconds kDefaultWriteTimeout{30};

struct Timeouts {
  std::chrono::seconds connect;
  std::chrono::seconds read;
  std::chrono::seconds write;
};

// The time-outs of cfg where it names them, the defaults above elsewhere.
// Any thread.
Timeouts EffectiveTimeouts(const DsnConfig& cfg);

class Conn {
 public:
  // Connects; the error text names the server's reason, never the password.
  // A TCP connection that came back connected to itself (the target port
  // lies in the ephemeral range and nothing listens on it) is reset at once
  // and fails, with a "[mysql] " note on standard error: left open it would
  // wait for a greeting that never comes and keep the server off its port.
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
