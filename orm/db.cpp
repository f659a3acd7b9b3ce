#include "orm/db.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <ctime>

#include "base/local_time.h"
#include "orm/conn.h"
#include "orm/pool.h"
#include "orm/report_format.h"

namespace orm {
namespace {

// A report shows this much of a statement; a grouped insert of a thousand
// rows would otherwise print a line of a few hundred kilobytes.
constexpr size_t kExplainMax = 4096;

// The SQL with each "?" replaced by its argument, for reading only; cut
// after kExplainMax bytes.
std::string Explain(const Statement& st) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < st.sql.size(); ++i) {
    if (out.size() >= kExplainMax) {
      out += fmt::format("... ({} more bytes of SQL, {} more arguments)", st.sql.size() - i, st.args.size() - next);
      break;
    }
    const char c = st.sql[i];
    if (c == '?' && next < st.args.size()) {
      out += ExplainValue(st.args[next++]);
    } else {
      out += c;
    }
  }
  return out;
}

// The client library's own note on a dropped connection, on standard error.
void NoteLostConnection(const base::Error& err) {
  std::time_t now = std::time(nullptr);
  std::tm tm = base::LocalTime(now);
  std::string line = fmt::format("[mysql] {:%Y/%m/%d %H:%M:%S} connection dropped: {}\n", tm, err.Text());
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

DB::DB(DsnConfig cfg, ReportOptions report)
    : cfg_(std::move(cfg)), report_(std::move(report)), pool_(std::make_unique<Pool>(cfg_)) {}

DB::~DB() = default;

base::Result<std::shared_ptr<DB>> DB::Open(std::string_view dsn, ReportOptions report, SourceLoc loc) {
  const auto sink = report.sink;  // `report` moves into the handle below
  auto fail = [&](const base::Error& err) {
    const std::string text =
        FormatErrorReport(loc, fmt::format("failed to initialize database, got error {}", err.Text()));
    if (sink) {
      sink(text);
    } else {
      WriteStdout(text);
    }
    return err;
  };
  auto cfg = ParseDSN(dsn);
  if (!cfg.ok()) return fail(cfg.error());
  std::shared_ptr<DB> db(new DB(std::move(*cfg), std::move(report)));
  {
    auto lease = db->pool_->Acquire();
    if (!lease.ok()) return fail(lease.error());
    auto version = (*lease)->Query(Statement{"SELECT VERSION()", {}});
    if (!version.ok()) return fail(version.error());
    if (auto err = (*lease)->Ping(); !err.ok()) return fail(err.error());
  }
  return db;
}

void DB::SetMaxOpenConns(int n) { pool_->SetMaxOpen(n); }
void DB::SetMaxIdleConns(int n) { pool_->SetMaxIdle(n); }
PoolStats DB::Stats() const { return pool_->Stats(); }

base::Status DB::Ping() {
  auto lease = pool_->Acquire();
  if (!lease.ok()) return lease.error();
  auto err = (*lease)->Ping();
  if (!err.ok() && (*lease)->Broken()) NoteLostConnection(err.error());
  return err;
}

// Every statement runs through here: a connection that broke before the
// server could act on the statement is replaced by a fresh one and the
// statement sent once more; any other failure is final.
template <class Run>
auto DB::WithRetry(Run&& run) -> decltype(run(std::declval<Conn&>())) {
  for (int attempt = 0;; ++attempt) {
    auto lease = pool_->Acquire(attempt > 0);
    if (!lease.ok()) return lease.error();
    Conn& c = *lease->operator->();
    auto result = run(c);
    if (result.ok()) return result;
    if (c.Broken()) NoteLostConnection(result.error());
    if (attempt > 0 || !c.Retryable()) return result;
  }
}

base::Result<RowSet> DB::RunQuery(const Statement& st) {
  return WithRetry([&](Conn& c) { return c.Query(st); });
}

// One autocommitted INSERT is a transaction of its own: it is applied
// whole or not at all, and one round trip where BEGIN, INSERT, COMMIT take
// three. Connections keep the prepared insert for the next record.
base::Result<int64_t> DB::RunInsert(const Statement& st) {
  return WithRetry([&](Conn& c) -> base::Result<int64_t> {
    int64_t id = 0;
    auto affected = c.Exec(st, &id, /*keep=*/true);
    if (!affected.ok()) return affected.error();
    return id;
  });
}

WriteOutcome DB::RunWrite(const Statement& st) {
  // Judged on the connection of the last attempt; a pool that cannot hand
  // out a connection has reached nothing.
  WriteFate fate = WriteFate::kUnreached;
  unsigned long conn_id = 0;
  auto affected = WithRetry([&](Conn& c) {
    conn_id = c.ServerId();
    auto r = c.Exec(st, nullptr, /*keep=*/true);
    if (r.ok()) {
      fate = WriteFate::kApplied;
    } else if (c.Broken()) {
      fate = c.Retryable() ? WriteFate::kUnreached : WriteFate::kUnknown;
    } else if (c.Transient()) {
      fate = WriteFate::kDeclined;
    } else {
      fate = WriteFate::kRefused;
    }
    return r;
  });
  if (affected.ok()) return {WriteFate::kApplied, base::Status(), conn_id};
  return {fate, affected.error(), conn_id};
}

base::Result<int64_t> DB::Exec(std::string sql, std::vector<Value> args, SourceLoc loc) {
  auto start = std::chrono::steady_clock::now();
  Statement st{std::move(sql), std::move(args)};
  auto result = WithRetry([&](Conn& c) { return c.Exec(st); });
  Trace(start, st, result.ok() ? *result : 0, result.status(), loc);
  return result;
}

base::Result<RowSet> DB::Raw(std::string sql, std::vector<Value> args, SourceLoc loc) {
  auto start = std::chrono::steady_clock::now();
  Statement st{std::move(sql), std::move(args)};
  auto rs = RunQuery(st);
  Trace(start, st, rs.ok() ? static_cast<int64_t>(rs->rows.size()) : 0, rs.status(), loc);
  return rs;
}

base::Error DB::TraceUnbuilt(std::chrono::steady_clock::time_point start, const std::string& table,
                             const base::Error& err, const SourceLoc& loc) {
  Trace(start, Statement{"SELECT ... FROM `" + table + "` (not sent)", {}}, 0, err, loc);
  return err;
}

void DB::Trace(std::chrono::steady_clock::time_point start, const Statement& st, int64_t rows,
               const base::Status& err, const SourceLoc& loc) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  std::string text;
  if (!err.ok()) {
    text = FormatReport(loc, err.error().Text(), elapsed, rows, Explain(st));
  } else if (report_.slow_threshold.count() > 0 && elapsed > report_.slow_threshold) {
    text = FormatReport(loc, fmt::format("SLOW SQL >= {}ms", report_.slow_threshold.count()), elapsed, rows,
                        Explain(st));
  } else {
    return;
  }
  if (report_.sink) {
    report_.sink(text);
  } else {
    WriteStdout(text);
  }
}

}  // namespace orm
