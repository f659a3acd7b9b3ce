#pragma once
// Direct SQL access for tests: set up fixtures and read back what the agent
// wrote, independently of the agent's own database layer.
#include <optional>
#include <string>
#include <vector>

#include "support/db_params.h"

namespace testsupport {

using Row = std::vector<std::optional<std::string>>;

class Sql {
 public:
  explicit Sql(const DbParams& p, const std::string& db = "");
  ~Sql();
  Sql(const Sql&) = delete;
  Sql& operator=(const Sql&) = delete;

  // Throws std::runtime_error with the server's message on failure.
  void Exec(const std::string& stmt);
  std::vector<Row> Query(const std::string& stmt);
  std::string Scalar(const std::string& stmt);  // first column of the first row, "" for NULL
  // Creates database `name` afresh with the project's schema.
  void CreateSchemaDb(const std::string& name);
  std::string Quote(const std::string& text);

 private:
  void* mysql_;
};

}  // namespace testsupport
