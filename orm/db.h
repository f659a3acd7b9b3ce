#pragma once
// The database handle: a pool of MariaDB connections with a small query
// builder on top.
//
//   auto db = orm::DB::Open(dsn);  // "user:<password>@tcp(host:port)/omc_db?parseTime=true"
//   std::vector<model::Alarm> v;
//   auto st = (*db)->Model<model::Alarm>()
//                 .Where("ne_type = ? and ne_id = ? and alarm_seq >= ?", t, id, seq)
//                 .Order("alarm_seq asc").Limit(5).Find(v);
//
// A DB is shared by all threads: every method of DB is any-thread. A Query
// is a short-lived value owned by one thread.
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "orm/dsn.h"
#include "orm/mapping.h"
#include "orm/query.h"
#include "orm/record.h"
#include "orm/report.h"
#include "orm/rows.h"
#include "orm/value.h"
#include "orm/source_loc.h"

namespace orm {

inline constexpr std::string_view kRecordNotFound = "record not found";

struct PoolStats {
  int open = 0;      // connections open (in use + idle)
  int in_use = 0;
  int idle = 0;
  int64_t wait_count = 0;  // times a caller had to wait for a connection
  int max_open = 0;        // 0: unlimited
  int max_idle = 0;
};

class Conn;
class Pool;

// How a write ended, for callers that must keep what has not reached the
// table yet.
enum class WriteFate {
  kApplied,    // committed
  kRefused,    // the server refused its values (a bad value, a constraint): nothing applied
  kDeclined,   // the server answered but takes no such write now (read-only mode, no grant,
               // lock wait timeout, deadlock): nothing applied, the same write may succeed later
  kUnreached,  // the server could not be reached: nothing applied
  kUnknown,    // the connection broke after the statement was sent: it may have been applied
};

// Whether CreateMany reports a write the server declines. A caller that
// tries the same write again and again, and has named the refusal in its
// own log once, passes kQuiet; every other failure is reported either way.
enum class DeclinedReport { kShown, kQuiet };

struct WriteOutcome {
  WriteFate fate = WriteFate::kApplied;
  base::Status err;  // empty when applied
  // The server's id of the connection that sent the statement; with
  // kUnknown, the statement may still run there under that id.
  unsigned long conn_id = 0;
};

class DB {
 public:
  // Connects (running "SELECT VERSION()") and checks the connection. On
  // failure reports "failed to initialize database, got error <err>" and
  // returns the error. The texts never hold the password.
  static base::Result<std::shared_ptr<DB>> Open(std::string_view dsn, ReportOptions report = {},
                                                SourceLoc loc = SourceLoc::Current());
  ~DB();
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  template <Record T>
  Query Model() {
    return Query(this, std::string(T::TableName()));
  }
  Query Table(std::string name) { return Query(this, std::move(name)); }

  // Inserts every column in field order (`id` left out while 0) in a
  // transaction of its own; returns the new row id.
  template <Record T>
  base::Result<int64_t> Create(const T& rec, SourceLoc loc = SourceLoc::Current());

  // Inserts every record in one multi-row INSERT (columns as Create names
  // them), autocommitted, so all rows land or none. A failure is reported
  // like every statement (a declined one not with kQuiet); its fate tells
  // whether to retry. recs not empty.
  template <Record T>
  WriteOutcome CreateMany(std::span<const T> recs, DeclinedReport declined = DeclinedReport::kShown,
                          SourceLoc loc = SourceLoc::Current());

  // Runs a statement that returns no rows (DDL, updates; used by tools and
  // tests); returns rows affected. Arguments are bound, never spliced.
  base::Result<int64_t> Exec(std::string sql, std::vector<Value> args = {},
                             SourceLoc loc = SourceLoc::Current());
  // Runs a query and returns its raw rows (reported like every statement).
  base::Result<RowSet> Raw(std::string sql, std::vector<Value> args = {},
                           SourceLoc loc = SourceLoc::Current());

  // Pool limits; n <= 0 means unlimited open / no idle connections kept.
  void SetMaxOpenConns(int n);
  void SetMaxIdleConns(int n);
  PoolStats Stats() const;
  // Checks one pooled connection with a round trip.
  base::Status Ping();

  const DsnConfig& Config() const { return cfg_; }

 private:
  // The query builder's reads and the record inserts below run their
  // statements through these; nothing outside orm calls them.
  friend class Query;

  DB(DsnConfig cfg, ReportOptions report);

  // Runs run(Conn&) on a pooled connection, once more on a fresh one when
  // the first broke before the server acted (defined in db.cpp).
  template <class Run>
  auto WithRetry(Run&& run) -> decltype(run(std::declval<Conn&>()));
  base::Result<RowSet> RunQuery(const Statement& st);
  base::Result<int64_t> RunInsert(const Statement& st);  // in its own transaction
  WriteOutcome RunWrite(const Statement& st);            // likewise, with its fate
  // Reports a finished statement when it failed or was slow.
  void Trace(std::chrono::steady_clock::time_point start, const Statement& st, int64_t rows,
             const base::Status& err, const SourceLoc& loc);
  // Reports a query that could not be put together; returns its error.
  base::Error TraceUnbuilt(std::chrono::steady_clock::time_point start, const std::string& table,
                           const base::Error& err, const SourceLoc& loc);

  DsnConfig cfg_;
  ReportOptions report_;
  std::unique_ptr<Pool> pool_;
};

// --- reads and inserts of records ------------------------------------------

template <Record T>
base::Status Query::Find(std::vector<T>& out, SourceLoc loc) {
  out.clear();
  auto start = std::chrono::steady_clock::now();
  auto st = Build(false);
  if (!st.ok()) return db_->TraceUnbuilt(start, table_, st.error(), loc);
  auto rs = db_->RunQuery(*st);
  base::Status err;
  int64_t rows = 0;
  if (!rs.ok()) {
    err = rs.error();
  } else {
    err = detail::MapRows(*rs, out);
    rows = err.ok() ? static_cast<int64_t>(out.size()) : 0;
  }
  db_->Trace(start, *st, rows, err, loc);
  return err;
}

template <Record T>
base::Status Query::First(T& out, SourceLoc loc) {
  auto start = std::chrono::steady_clock::now();
  auto st = Build(true);
  if (!st.ok()) return db_->TraceUnbuilt(start, table_, st.error(), loc);
  auto rs = db_->RunQuery(*st);
  base::Status err;
  int64_t rows = 0;
  if (!rs.ok()) {
    err = rs.error();
  } else {
    std::vector<T> v;
    err = detail::MapRows(*rs, v);
    if (err.ok() && v.empty()) err = base::Error(base::ErrorKind::kNotFound, std::string(kRecordNotFound));
    if (err.ok()) {
      out = std::move(v.front());
      rows = 1;
    }
  }
  db_->Trace(start, *st, rows, err, loc);
  return err;
}

template <Record T>
base::Result<int64_t> DB::Create(const T& rec, SourceLoc loc) {
  auto start = std::chrono::steady_clock::now();
  Statement st = detail::InsertStatement(rec);
  auto id = RunInsert(st);
  Trace(start, st, id.ok() ? 1 : 0, id.status(), loc);
  return id;
}

template <Record T>
WriteOutcome DB::CreateMany(std::span<const T> recs, DeclinedReport declined, SourceLoc loc) {
  auto start = std::chrono::steady_clock::now();
  Statement st = detail::InsertManyStatement(recs);
  WriteOutcome out = RunWrite(st);
  if (out.fate != WriteFate::kDeclined || declined == DeclinedReport::kShown) {
    Trace(start, st, out.err.ok() ? static_cast<int64_t>(recs.size()) : 0, out.err, loc);
  }
  return out;
}

}  // namespace orm
