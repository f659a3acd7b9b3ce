#pragma once
// Where the test database server is, for tests and benches alike: port and
// password from QV_DB_PORT / QV_DB_PASSWORD, else 33066 and the password
// file that scripts/db.sh keeps (next to $QV_DB_DIR, else <repo>/.db/).
// Header only, so that benches need no test library.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#ifndef QV_SOURCE_DIR
#error "QV_SOURCE_DIR must be defined (tests get it from tests/CMakeLists.txt)"
#endif

namespace testsupport {

struct DbParams {
  std::string host = "127.0.0.1";
  int port = 33066;
  std::string user = "root";
  std::string password;
};

inline DbParams DbFromEnv() {
  DbParams p;
  if (const char* port = std::getenv("QV_DB_PORT"); port != nullptr && *port != '\0') p.port = std::atoi(port);
  if (const char* pw = std::getenv("QV_DB_PASSWORD"); pw != nullptr && *pw != '\0') {
    p.password = pw;
    return p;
  }
  std::filesystem::path file = std::filesystem::path(QV_SOURCE_DIR) / ".db" / "password";
  if (const char* d = std::getenv("QV_DB_DIR"); d != nullptr && *d != '\0') {
    file = std::filesystem::path(d).parent_path() / "password";
  }
  std::ifstream in(file);
  std::getline(in, p.password);
  if (!p.password.empty() && p.password.back() == '\r') p.password.pop_back();
  return p;
}

// "root:<password>@tcp(127.0.0.1:<port>)/<db>?<params>"; no "?" for empty params.
inline std::string Dsn(const DbParams& p, const std::string& db,
                       const std::string& params = "charset=utf8mb4&parseTime=True&loc=UTC") {
  std::string s = p.user + ":" + p.password + "@tcp(" + p.host + ":" + std::to_string(p.port) + ")/" + db;
  if (!params.empty()) s += "?" + params;
  return s;
}

}  // namespace testsupport
