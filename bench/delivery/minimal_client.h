#pragma once
// The baseline of the delivery bench: libmariadb used directly, no layer in
// between. One connection per object, one thread at a time.
#include <cstdint>
#include <string>

#include "support/db_params.h"

struct st_mysql;
struct st_mysql_stmt;

namespace delivery {

// The server is the tests' one (support/db_params.h).
using testsupport::Dsn;

// One delivery row, as bound values.
struct Row {
  std::int64_t aId = 0;
  std::string opUser;
  std::string srcIp;
  std::string neType;
  std::string neId;
  std::int64_t alarmSeq = 0;
  std::string alarmId;
  std::int64_t alarmCode = 0;
  std::string eventTime;  // "YYYY-MM-DD HH:MM:SS"
  std::string logTime;
};

// How each row is written.
enum class InsertMode {
  kPreparedAutocommit,        // one statement prepared once, one execute per row
  kPreparedInTransaction,     // BEGIN, execute of the statement prepared once, COMMIT
  kPrepareEachAutocommit,     // prepare, execute, close per row
  kPrepareEachInTransaction,  // BEGIN, prepare, execute, close, COMMIT per row
  kTextAutocommit,            // one text statement with the values escaped in
};

class MinimalClient {
 public:
  // Connects (autocommit on, utf8mb4, session zone UTC); exits the process
  // with a message on failure.
  MinimalClient(const testsupport::DbParams& p, const std::string& db, bool multiStatements = false);
  ~MinimalClient();
  MinimalClient(const MinimalClient&) = delete;
  MinimalClient& operator=(const MinimalClient&) = delete;

  // Runs a text (several statements when multiStatements) and drops any
  // result; exits the process on failure.
  void Exec(const std::string& sql);
  std::int64_t Count(const std::string& sql);
  // Inserts one row into nbi_alarm_log; false on failure (message printed).
  bool Insert(const Row& row, InsertMode mode);

 private:
  bool Execute(st_mysql_stmt* stmt, const Row& row);
  bool InsertText(const Row& row);
  std::string Quote(const std::string& text);
  st_mysql* my_ = nullptr;
  st_mysql_stmt* prepared_ = nullptr;
};

}  // namespace delivery
