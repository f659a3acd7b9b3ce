#pragma once
// The agent's database handle.
#include <memory>
#include <string_view>

#include "base/error.h"
#include "orm/db.h"

namespace db {

inline constexpr int kMaxOpenConns = 20;
inline constexpr int kMaxIdleConns = 10;

// Opens the database with the mapper's default report writer and the pool
// limits 20 open / 10 idle, and makes it the global Client. On failure logs
// "open mysql <dsn without password> error, <err>" at error level and
// returns the error (main writes it to standard error and exits with 2).
// Start-up only (main thread), before Client() is used.
base::Status Init(std::string_view dsn);

// The global handle. Any thread, once Init succeeded (or SetClient ran).
orm::DB& Client();

// Installs a handle as Client (tests). Not while other threads use Client().
void SetClient(std::shared_ptr<orm::DB> handle);

}  // namespace db
