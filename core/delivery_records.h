#pragma once
// The delivery records of the real-time loop: one nbi_alarm_log row per
// alarm and collected "msg" user, written in groups.
//
// A group is one multi-row INSERT, autocommitted, so it lands whole or not
// at all, and costs one commit where one row per statement costs one commit
// per row. What follows a failed group depends on who failed:
// - the server refused the group's values (a constraint, a value too long):
//   the group is written again row by row, so a refused value loses only its
//   own row;
// - the server answered but takes no such write now (read-only mode, a
//   missing INSERT grant, a lock wait time-out, a deadlock; orm's
//   WriteFate::kDeclined): the records go to a bounded backlog, in order,
//   which a thread of the writer tries again in the background; the loop
//   goes on pushing, and later records queue behind the backlog, so they are
//   written in the order they were made once the server takes them;
// - the server did not answer: the records are kept and tried again until
//   they are written or the caller's stop comes, and the caller does not go
//   on before. Its reads fail as well then, so holding the loop loses
//   nothing and an outage holds at most one pass's records in memory;
// - the connection broke after the group was sent (its outcome is lost):
//   the statement is ended on the server through the connection's id, the
//   writer waits until it is gone, and only then looks for the group among
//   the rows newer than the table's highest id before the group was sent;
//   so a group is written exactly once.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "model/nbi_alarm_log.h"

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

// Bound of the backlog of records the server declines to take. The backlog
// costs memory only (about 250 bytes a record), and it must not grow with
// the length of a read-only spell: 500,000 rows are nearly three minutes of
// the simulator's full rate (about 3,000 alarms/s) for one "msg" client, a
// switch-over or a long lock for a few; 128 MiB caps records with long texts.
inline constexpr std::size_t kDeliveryBacklogRows = 500'000;
inline constexpr std::size_t kDeliveryBacklogBytes = std::size_t{128} << 20;
// How long a lost statement is given to end after it was killed before the
// writer says so in the log (it keeps waiting: sending the group again
// while the first copy may still commit would write it twice).
inline constexpr std::chrono::milliseconds kLostStatementWait{5000};

struct DeliveryWriteOptions {
  std::size_t groupRows = kDeliveryGroupRows;
  std::chrono::milliseconds retryPause = kDeliveryRetryPause;  // also the backlog's pace
  int writers = kDeliveryWriters;
  std::size_t backlogRows = kDeliveryBacklogRows;
  std::size_t backlogBytes = kDeliveryBacklogBytes;
  std::chrono::milliseconds lostStatementWait = kLostStatementWait;
};

struct DeliveryWriteResult {
  std::int64_t written = 0;  // rows now in the table
  std::int64_t refused = 0;  // rows the server refused (each reported by the database layer)
  std::int64_t held = 0;     // rows handed to the backlog, written later
  std::int64_t dropped = 0;  // rows past the backlog's bound, lost (one error line)
  bool stopped = false;      // stop came while records were pending; those are dropped
};

class DeliveryRecords;

namespace detail {
// The records the server declines for now, in the order they were made,
// and the thread that writes them once it takes them again.
class DeliveryBacklog {
 public:
  explicit DeliveryBacklog(const DeliveryWriteOptions& opt);
  // Stops the thread; what is still held is dropped with one error line.
  ~DeliveryBacklog();
  DeliveryBacklog(const DeliveryBacklog&) = delete;
  DeliveryBacklog& operator=(const DeliveryBacklog&) = delete;

  // Whether records are held or being written: new records must then queue
  // behind them. Any thread.
  bool Busy() const;
  // Appends recs behind what is held; those past the bound are not taken.
  // cause: the server's refusal, logged when a refusal spell begins.
  // Returns how many were dropped. Any thread.
  std::size_t Add(std::vector<model::NbiAlarmLog> recs, const std::string& cause);
  // Waits until nothing is held; false when stop comes first. Any thread.
  bool WaitDrained(std::stop_token stop);
  // Rows the thread has written, and refused one by one, so far. Any thread.
  std::int64_t Written() const;
  std::int64_t Refused() const;
  std::size_t HeldRows() const;
  // The refusal that began the last refusal spell. Any thread.
  std::string Cause() const;

 private:
  void Run(std::stop_token stop);
  // Notes the start of a refusal spell (one error line). mu_ held.
  void NoteRefusal(const std::string& cause);

  const DeliveryWriteOptions& opt_;
  mutable std::mutex mu_;  // guards everything below
  std::condition_variable_any cv_;
  std::deque<std::vector<model::NbiAlarmLog>> groups_;
  std::size_t rows_ = 0;   // held, including the group being written
  std::size_t bytes_ = 0;  // likewise
  bool writing_ = false;   // a group is out of groups_, being written
  bool refusing_ = false;  // in a refusal spell, logged once
  std::string cause_;      // the refusal that began the spell
  std::int64_t written_ = 0;
  std::int64_t refused_ = 0;
  std::jthread thread_;  // last: starts after the members it uses
};
}  // namespace detail

// The delivery writer of one real-time loop: writes each pass's records
// and keeps those the server declines in a bounded backlog that its own
// thread writes in the background, in order.
class DeliveryRecords {
 public:
  explicit DeliveryRecords(DeliveryWriteOptions opt = {});
  // Stops the backlog's thread; records still held are dropped (one error
  // line). Not while Write runs.
  ~DeliveryRecords();
  DeliveryRecords(const DeliveryRecords&) = delete;
  DeliveryRecords& operator=(const DeliveryRecords&) = delete;

  // Writes one record per alarm of batch and receiver, through db::Client():
  // the records, alarms in batch order and within each alarm the receivers
  // in order, are cut into groups; consecutive runs of groups go to up to
  // opt.writers threads at once (row ids of different runs interleave).
  // Event time: the alarm's text read as UTC; log time: the moment the
  // record's group is built, in whole seconds (what the DATETIME column
  // keeps). While the backlog holds records, every record queues behind
  // them and the call returns at once; records the server declines join the
  // backlog (held) or, past its bound, are dropped with one error line per
  // call. While the server does not answer, blocks until it does (one error
  // line when first found unreachable and one info line when the kept
  // records are written after all, per writer) or until stop is requested
  // (a reachable database still gets the records). One thread at a time
  // (the loop's), without a channel lock.
  DeliveryWriteResult Write(const std::vector<service::OmcAlarm>& batch, const std::vector<Receiver>& receivers,
                            std::stop_token stop = {});
  // Waits until the backlog is empty; false when stop comes first. Any thread.
  bool WaitDrained(std::stop_token stop = {}) { return backlog_.WaitDrained(std::move(stop)); }
  // Rows the backlog holds now. Any thread.
  std::size_t HeldRows() const { return backlog_.HeldRows(); }
  // Rows the backlog's thread has written so far. Any thread.
  std::int64_t WrittenLater() const { return backlog_.Written(); }
  // Rows the backlog's thread wrote one by one and the server refused. Any thread.
  std::int64_t RefusedLater() const { return backlog_.Refused(); }

 private:
  const DeliveryWriteOptions opt_;
  detail::DeliveryBacklog backlog_;
};

// One call's worth of DeliveryRecords: writes the records and, when the
// server declined some, waits until the backlog has written them too (or
// stop comes). Tools and tests; any thread without a channel lock.
DeliveryWriteResult WriteDeliveryRecords(const std::vector<service::OmcAlarm>& batch,
                                         const std::vector<Receiver>& receivers, std::stop_token stop = {},
                                         const DeliveryWriteOptions& opt = {});

}  // namespace core
