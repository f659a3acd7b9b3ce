#pragma once
// The simulator's feed: copies of the lowest stored alarms of one NE,
// inserted again and again under rising sequence numbers so that an agent
// channel bound to that NE always has new alarms to deliver.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "orm/db.h"
#include "sim/pause.h"

namespace sim {

// The NE whose alarms are copied.
inline constexpr std::string_view kNeType = "SMF";
inline constexpr std::string_view kNeId = "SZ_01";
// At most this many alarms serve as templates.
inline constexpr int64_t kMaxTemplates = 5;

struct MockOptions {
  // Pause after each pass.
  std::chrono::nanoseconds pause{10'000};
  // How the pause is taken; tests watch it.
  std::function<void(std::chrono::nanoseconds)> sleep = PauseFor;
  // Passes to run before Feed returns; negative means without end (the
  // program). Tests set a limit.
  int64_t max_passes = -1;
};

// Reads the templates (at most kMaxTemplates alarms of the NE with the
// lowest sequence numbers >= 0) and the NE's highest sequence number, then
// inserts copies of the templates pass after pass, each copy in a
// transaction of its own, with id 0 and the next sequence number; a failed
// insert uses up its number all the same. A failed read logs
// "db error <text>" and comes back as the error; otherwise Feed returns
// only when opt.max_passes passes are done. Calling thread only; db may be
// shared.
base::Status Feed(orm::DB& db, const MockOptions& opt = {});

// Opens the database with dsn, then runs Feed. When the open fails it logs
// "open mysql <dsn without password> error, <error>", writes the error's
// text to standard error and ends the process with status 2. Returns after
// a failed read (or when a pass limit is reached). Main thread.
void DataMock(const std::string& dsn, const MockOptions& opt = {});

// The event-time text sent for a copy. The template's text is the stored
// wall clock in RFC 3339 form with the connection's zone offset; a strict
// server refuses a DATETIME text with an offset, so the copy carries the
// same wall clock without it ("2026-12-01T08:30:00+08:00" gives
// "2026-12-01 08:30:00"). An empty text (a NULL column) gives the zero date
// "0000-00-00"; any other text is sent as it is. Any thread.
std::string EventTimeForInsert(std::string_view text);

}  // namespace sim
