#pragma once
// Access to the private MariaDB of scripts/db.sh for tests.
//
//   qvtest::TestDatabase tdb("omc_db_test_service");   // created with the schema
//   auto& db = tdb.db();                                // orm::DB over it
//   tdb.Dsn()                                           // its DSN (parseTime=true)
//
// The server is the one of support/db_params.h. Each TestDatabase gets a
// name of its own (prefix, process id, counter), so test programs and
// ctest's parallel runs never collide; it is dropped again when the object
// goes (and, should a run die first, by the next run). Test database
// prefixes must start with omc_db_test_.
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orm/db.h"
#include "support/db_params.h"

namespace qvtest {

inline int DbPort() { return testsupport::DbFromEnv().port; }

inline std::string DbPassword() { return testsupport::DbFromEnv().password; }

// DSN for root over TCP to the private server.
inline std::string Dsn(std::string_view dbname, std::string_view params = "parseTime=true") {
  return testsupport::Dsn(testsupport::DbFromEnv(), std::string(dbname), std::string(params));
}

// Statements of scripts/sql/schema.sql, one per element.
inline std::vector<std::string> SchemaStatements() {
  std::ifstream in(std::filesystem::path(QV_SOURCE_DIR) / "scripts" / "sql" / "schema.sql");
  std::vector<std::string> out;
  std::string line, cur;
  while (std::getline(in, line)) {
    if (line.rfind("--", 0) == 0) continue;
    cur += line + "\n";
    if (!line.empty() && line.back() == ';') {
      cur.resize(cur.size() - 2);  // drop ";\n"
      out.push_back(cur);
      cur.clear();
    }
  }
  return out;
}

// A raw cell as text; NULL as "NULL".
inline std::string CellText(const orm::Cell& c) {
  if (const auto* t = std::get_if<std::string>(&c)) return *t;
  if (const auto* i = std::get_if<std::int64_t>(&c)) return std::to_string(*i);
  if (const auto* u = std::get_if<std::uint64_t>(&c)) return std::to_string(*u);
  return "NULL";
}

// A report sink that keeps every report, for checking what the mapper wrote.
struct ReportLog {
  std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::mutex> mu = std::make_shared<std::mutex>();
  orm::ReportOptions Options() const {
    orm::ReportOptions o;
    o.sink = [l = lines, m = mu](std::string_view s) {
      std::lock_guard lock(*m);
      l->emplace_back(s);
    };
    return o;
  }
  std::vector<std::string> Take() const {
    std::lock_guard lock(*mu);
    auto out = *lines;
    lines->clear();
    return out;
  }
};

class TestDatabase {
 public:
  // Throws std::runtime_error when the server cannot be reached.
  explicit TestDatabase(std::string prefix, std::string params = "parseTime=true",
                        orm::ReportOptions report = {}) {
    static std::atomic<int> counter{0};
    name_ = prefix + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    admin_ = Must(orm::DB::Open(qvtest::Dsn(""), Quiet()), "connect to the test server (scripts/db.sh start?)");
    DropLeftovers(*admin_);
    Must(admin_->Exec("DROP DATABASE IF EXISTS `" + name_ + "`"), "drop");
    Must(admin_->Exec("CREATE DATABASE `" + name_ + "` CHARACTER SET utf8mb4"), "create");
    {
      auto setup = Must(orm::DB::Open(qvtest::Dsn(name_, params), Quiet()), "open the test database");
      for (const auto& st : SchemaStatements()) Must(setup->Exec(st), "load the schema");
    }
    db_ = Must(orm::DB::Open(qvtest::Dsn(name_, params), std::move(report)), "open the test database");
  }
  ~TestDatabase() {
    db_.reset();
    if (admin_) admin_->Exec("DROP DATABASE IF EXISTS `" + name_ + "`");
  }
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  orm::DB& db() { return *db_; }
  std::shared_ptr<orm::DB> shared() { return db_; }
  const std::string& name() const { return name_; }
  std::string Dsn(std::string_view params = "parseTime=true") const { return qvtest::Dsn(name_, params); }
  // A further handle on the same database (other parameters, other reports).
  std::shared_ptr<orm::DB> Open(std::string_view params, orm::ReportOptions report = Quiet()) const {
    return Must(orm::DB::Open(qvtest::Dsn(name_, params), std::move(report)), "open the test database");
  }

  static orm::ReportOptions Quiet() {
    orm::ReportOptions o;
    o.sink = [](std::string_view) {};
    return o;
  }

 private:
  // Test databases of processes that ended without dropping theirs (a
  // crash, a killed run): <prefix>_<pid>_<n> whose pid is gone.
  static void DropLeftovers(orm::DB& admin) {
    static std::once_flag once;
    std::call_once(once, [&] {
      auto rs = admin.Raw("SELECT schema_name FROM information_schema.schemata WHERE schema_name LIKE ?",
                          {std::string("omc\\_db\\_test\\_%")});
      if (!rs.ok()) return;
      for (const auto& row : rs->rows) {
        const auto* name = std::get_if<std::string>(&row.at(0));
        if (name == nullptr) continue;
        const size_t last = name->rfind('_');
        const size_t before = last == std::string::npos || last == 0 ? std::string::npos : name->rfind('_', last - 1);
        if (before == std::string::npos) continue;
        const std::string pid = name->substr(before + 1, last - before - 1);
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        if (std::filesystem::exists("/proc/" + pid)) continue;
        admin.Exec("DROP DATABASE IF EXISTS `" + *name + "`");
      }
    });
  }

  template <class T>
  static T Must(base::Result<T> r, const char* what) {
    if (!r.ok()) throw std::runtime_error(std::string("test database: ") + what + ": " + r.error().Text());
    return std::move(*r);
  }

  std::string name_;
  std::shared_ptr<orm::DB> admin_;
  std::shared_ptr<orm::DB> db_;
};

}  // namespace qvtest
