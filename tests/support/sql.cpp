/*
 * Keeps one MySQL client handle as void*, so the header needs no mysql.h, and M casts it back. The
 * constructor connects with multi-statement support, then fixes the character set and a UTC
 * session time zone for every later call. Query reads one result into rows of optional strings,
 * and Scalar builds on it. CreateSchemaDb depends on Exec draining every result of a
 * multi-statement text.
 */
#include "support/sql.h"

#include <mysql.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "support/process.h"

namespace testsupport {

namespace {
MYSQL* M(void* p) { return static_cast<MYSQL*>(p); }
}  // namespace

Sql::Sql(const DbParams& p, const std::string& db) : mysql_(mysql_init(nullptr)) {
  if (!mysql_real_connect(M(mysql_), p.host.c_str(), p.user.c_str(), p.password.c_str(),
                          db.empty() ? nullptr : db.c_str(), static_cast<unsigned>(p.port), nullptr,
                          CLIENT_MULTI_STATEMENTS)) {
    std::string err = mysql_error(M(mysql_));
    // A throwing constructor runs no destructor, so the handle is closed here before the throw.
    mysql_close(M(mysql_));
    throw std::runtime_error("test sql connect: " + err);
  }
  mysql_set_character_set(M(mysql_), "utf8mb4");
  // Datetime text read back then does not depend on the server's own time zone.
  Exec("SET time_zone = '+00:00'");
}

Sql::~Sql() { mysql_close(M(mysql_)); }

void Sql::Exec(const std::string& stmt) {
  if (mysql_real_query(M(mysql_), stmt.data(), stmt.size()) != 0)
    throw std::runtime_error("test sql: " + std::string(mysql_error(M(mysql_))) + " in: " + stmt);
  // Drain every result of a multi-statement text.
  do {
    // Every pending result must be consumed, or the next query on this handle fails as out of
    // sync.
    if (MYSQL_RES* r = mysql_store_result(M(mysql_))) mysql_free_result(r);
  } while (mysql_next_result(M(mysql_)) == 0);
}

std::vector<Row> Sql::Query(const std::string& stmt) {
  if (mysql_real_query(M(mysql_), stmt.data(), stmt.size()) != 0)
    throw std::runtime_error("test sql: " + std::string(mysql_error(M(mysql_))) + " in: " + stmt);
  std::vector<Row> rows;
  MYSQL_RES* r = mysql_store_result(M(mysql_));
  // Statements without a result set give an empty vector.
  if (!r) return rows;
  unsigned n = mysql_num_fields(r);
  while (MYSQL_ROW row = mysql_fetch_row(r)) {
    unsigned long* lens = mysql_fetch_lengths(r);
    Row out;
    for (unsigned i = 0; i < n; ++i) {
      // The column lengths keep values with embedded zero bytes whole; SQL NULL becomes nullopt.
      if (row[i]) out.emplace_back(std::string(row[i], lens[i]));
      else out.emplace_back(std::nullopt);
    }
    rows.push_back(std::move(out));
  }
  mysql_free_result(r);
  return rows;
}

std::string Sql::Scalar(const std::string& stmt) {
  auto rows = Query(stmt);
  // No rows, no column and NULL all give "", so an empty string cannot be told apart from them.
  if (rows.empty() || rows[0].empty() || !rows[0][0]) return "";
  return *rows[0][0];
}

void Sql::CreateSchemaDb(const std::string& name) {
  Exec("DROP DATABASE IF EXISTS `" + name + "`");
  Exec("CREATE DATABASE `" + name + "` CHARACTER SET utf8mb4");
  // Switching to the new database makes the schema's unqualified tables land there, and later
  // statements on this handle use it too.
  Exec("USE `" + name + "`");
  Exec(ReadFile(std::string(QV_SOURCE_DIR) + "/scripts/sql/schema.sql"));
}

std::string Sql::Quote(const std::string& text) {
  // Escaping can at most double each byte, plus a terminator, hence 2n+1; it's becomes 'it\'s'.
  std::string out(text.size() * 2 + 1, '\0');
  unsigned long n = mysql_real_escape_string(M(mysql_), out.data(), text.data(), text.size());
  out.resize(n);
  return "'" + out + "'";
}

}  // namespace testsupport
