/*
 * Gives the delivery bench a bare libmariadb connection that writes delivery records into
 * nbi_alarm_log in several ways, so their cost can be compared. The constructor connects and sets
 * the session to UTC, while Exec and Count run plain text statements. Insert chooses by InsertMode
 * among four ways of writing: a statement prepared once and reused, or one prepared and closed per
 * row, each with or without BEGIN/COMMIT; or a text INSERT with escaped values. Setup failures end
 * the process through Die; failed inserts return false.
 */
#include "minimal_client.h"

#include <mysql.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace delivery {
namespace {

// Execute binds the ten placeholders in this column order, and InsertText reuses the text before
// "(?" as its prefix.
constexpr const char* kInsert =
    "INSERT INTO `nbi_alarm_log` (`a_id`,`op_user`,`src_ip`,`ne_type`,`ne_id`,`alarm_seq`,`alarm_id`,"
    "`alarm_code`,`event_time`,`log_time`) VALUES (?,?,?,?,?,?,?,?,?,?)";

// Exits the process instead of returning; when my is null, only the what text is printed.
[[noreturn]] void Die(const std::string& what, MYSQL* my) {
  std::fprintf(stderr, "minimal client: %s: %s\n", what.c_str(), my ? mysql_error(my) : "");
  std::exit(1);
}

void BindInt(MYSQL_BIND& b, const std::int64_t& v) {
  b.buffer_type = MYSQL_TYPE_LONGLONG;
  // The bind points at the caller's value, so v must stay alive until the statement has executed.
  b.buffer = const_cast<std::int64_t*>(&v);
}

void BindText(MYSQL_BIND& b, const std::string& s, unsigned long& len) {
  len = static_cast<unsigned long>(s.size());
  b.buffer_type = MYSQL_TYPE_STRING;
  b.buffer = const_cast<char*>(s.data());
  b.buffer_length = len;
  // length points at the caller's len, which must outlive the execute just like the string itself.
  b.length = &len;
}

}  // namespace

MinimalClient::MinimalClient(const testsupport::DbParams& p, const std::string& db, bool multiStatements)
    : my_(mysql_init(nullptr)) {
  if (!mysql_real_connect(my_, p.host.c_str(), p.user.c_str(), p.password.c_str(),
                          db.empty() ? nullptr : db.c_str(), static_cast<unsigned>(p.port), nullptr,
                          multiStatements ? CLIENT_MULTI_STATEMENTS : 0)) {
    Die("connect to 127.0.0.1:" + std::to_string(p.port) + " (scripts/db.sh start?)", my_);
  }
  mysql_set_character_set(my_, "utf8mb4");
  // Sets the session to UTC, so the timestamp texts it writes are read as UTC times.
  Exec("SET time_zone = '+00:00'");
}

MinimalClient::~MinimalClient() {
  if (prepared_) mysql_stmt_close(prepared_);
  mysql_close(my_);
}

void MinimalClient::Exec(const std::string& sql) {
  if (mysql_real_query(my_, sql.data(), sql.size()) != 0) Die(sql.substr(0, 80), my_);
  // Drains every result set, including those of multi-statement texts like the schema script;
  // unread results would make the next query fail as out of sync.
  do {
    if (MYSQL_RES* r = mysql_store_result(my_)) mysql_free_result(r);
  } while (mysql_next_result(my_) == 0);
}

std::int64_t MinimalClient::Count(const std::string& sql) {
  if (mysql_real_query(my_, sql.data(), sql.size()) != 0) Die(sql, my_);
  MYSQL_RES* r = mysql_store_result(my_);
  // Stays -1 when the statement yields no result set, no row or a NULL first value.
  std::int64_t n = -1;
  if (r) {
    if (MYSQL_ROW row = mysql_fetch_row(r); row && row[0]) n = std::atoll(row[0]);
    mysql_free_result(r);
  }
  return n;
}

bool MinimalClient::Execute(MYSQL_STMT* stmt, const Row& row) {
  MYSQL_BIND b[10];
  unsigned long lens[10] = {};
  // Zeroing leaves every field the helpers do not set, such as is_null, off.
  std::memset(b, 0, sizeof b);
  BindInt(b[0], row.aId);
  BindText(b[1], row.opUser, lens[1]);
  BindText(b[2], row.srcIp, lens[2]);
  BindText(b[3], row.neType, lens[3]);
  BindText(b[4], row.neId, lens[4]);
  BindInt(b[5], row.alarmSeq);
  BindText(b[6], row.alarmId, lens[6]);
  BindInt(b[7], row.alarmCode);
  BindText(b[8], row.eventTime, lens[8]);
  BindText(b[9], row.logTime, lens[9]);
  if (mysql_stmt_bind_param(stmt, b) != 0 || mysql_stmt_execute(stmt) != 0) {
    std::fprintf(stderr, "minimal client: insert: %s\n", mysql_stmt_error(stmt));
    return false;
  }
  return true;
}

std::string MinimalClient::Quote(const std::string& text) {
  // Escaping at most doubles each byte; this adds room for two quotes and the NUL written after
  // the escaped text.
  std::string out(text.size() * 2 + 3, '\0');
  out[0] = '\'';
  const unsigned long n = mysql_real_escape_string(my_, out.data() + 1, text.data(), text.size());
  // n excludes the NUL: "a'b" escapes to 4 bytes, so the quote goes at index 5 and the result is
  // resized to 6.
  out[n + 1] = '\'';
  out.resize(n + 2);
  return out;
}

bool MinimalClient::InsertText(const Row& row) {
  std::string sql = kInsert;
  // Cuts kInsert just before its placeholder list, keeping "... VALUES ".
  sql.resize(sql.find("(?"));
  sql += "(" + std::to_string(row.aId) + "," + Quote(row.opUser) + "," + Quote(row.srcIp) + "," + Quote(row.neType) +
         "," + Quote(row.neId) + "," + std::to_string(row.alarmSeq) + "," + Quote(row.alarmId) + "," +
         std::to_string(row.alarmCode) + "," + Quote(row.eventTime) + "," + Quote(row.logTime) + ")";
  if (mysql_real_query(my_, sql.data(), sql.size()) != 0) {
    std::fprintf(stderr, "minimal client: insert: %s\n", mysql_error(my_));
    return false;
  }
  return true;
}

bool MinimalClient::Insert(const Row& row, InsertMode mode) {
  if (mode == InsertMode::kTextAutocommit) return InsertText(row);
  const bool tx =
      mode == InsertMode::kPreparedInTransaction || mode == InsertMode::kPrepareEachInTransaction;
  // Only the two transaction modes send BEGIN; the others rely on autocommit.
  if (tx && mysql_real_query(my_, "BEGIN", 5) != 0) return false;
  bool ok;
  if (mode == InsertMode::kPreparedAutocommit || mode == InsertMode::kPreparedInTransaction) {
    if (!prepared_) {
      prepared_ = mysql_stmt_init(my_);
      // Prepared on the first insert of either reuse mode, then kept until the destructor closes
      // it.
      if (!prepared_ || mysql_stmt_prepare(prepared_, kInsert, std::strlen(kInsert)) != 0) Die("prepare", my_);
    }
    ok = Execute(prepared_, row);
  } else {
    MYSQL_STMT* stmt = mysql_stmt_init(my_);
    // A failed init or prepare skips Execute and yields false, yet a created statement is still
    // closed.
    ok = stmt && mysql_stmt_prepare(stmt, kInsert, std::strlen(kInsert)) == 0 && Execute(stmt, row);
    if (stmt) mysql_stmt_close(stmt);
  }
  // A failed insert is rolled back, and ok stays true only when both the insert and the commit
  // succeed.
  if (tx) ok = (ok ? mysql_commit(my_) : mysql_rollback(my_)) == 0 && ok;
  return ok;
}

}  // namespace delivery
