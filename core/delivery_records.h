#pragma once
// The delivery records of one pass of the real-time loop: one nbi_alarm_log
// row per alarm and collected "msg" user, written in groups.
//
// A group is one multi-row INSERT, autocommitted, so it lands whole or not
// at all, and costs one commit where one row per statement costs one commit
// per row. A group the server refuses is written again row by row, so that
// a refused value loses only its own row. While the database cannot be
// reached the records are kept and tried again until they are written or
// the caller's stop comes; the caller does not go on before, so an outage
// holds at most one pass's records in memory.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "service/omc_alarm.h"

namespace core {

// A "msg" user as a pass collected it: user name and remote address.
struct Receiver {
  std::string name;
  std::string addr;
};

// Rows per INSERT. Measured (bench/delivery): 1000 rows write about 57 times
// the rate of one autocommitted row per statement, 500 rows 54 times, 2000
// rows 65 times; 1000 keeps a statement at 10,000 bound values (the limit is
// 65,535) and about 200 KB.
inline constexpr std::size_t kDeliveryGroupRows = 1000;
// Pause between tries while the database cannot be reached.
inline constexpr std::chrono::milliseconds kDeliveryRetryPause{1000};
// Pooled connections that write one pass's groups at once. One connection
// carries about 58,000 rows/s, four about 109,000 (bench/delivery); twenty
// "msg" clients under the simulator at full speed need about 115,000.
// Each writer is a short thread of the pass; the pool holds 20 connections.
inline constexpr int kDeliveryWriters = 4;

struct DeliveryWriteOptions {
  std::size_t groupRows = kDeliveryGroupRows;
  std::chrono::milliseconds retryPause = kDeliveryRetryPause;
  int writers = kDeliveryWriters;
};

struct DeliveryWriteResult {
  std::int64_t written = 0;  // rows now in the table
  std::int64_t refused = 0;  // rows the server refused (each reported by the database layer)
  bool stopped = false;      // stop came while records were pending; those are dropped
};

// Writes one record per alarm of batch and receiver, through db::Client():
// the records, alarms in batch order and within each alarm the receivers
// in order, are cut into groups; consecutive runs of groups go to up to
// opt.writers threads at once (row ids of different runs interleave). Event
// time: the alarm's text read as UTC; log time: the moment the record's
// group is built, in whole seconds (what the DATETIME column keeps). Logs
// one error line when the database is first found unreachable and one info
// line when the kept records are written after all (per writer). Returns when every
// record is written or refused, or when stop is requested while the
// database is away (a reachable database still gets the records). Any thread
// without a channel lock; blocks for as long as the database stays away.
DeliveryWriteResult WriteDeliveryRecords(const std::vector<service::OmcAlarm>& batch,
                                         const std::vector<Receiver>& receivers, std::stop_token stop = {},
                                         const DeliveryWriteOptions& opt = {});

}  // namespace core
