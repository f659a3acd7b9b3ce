#pragma once
// The alarm selection of a file request, read in pages: each page is one
// statement with a limit that starts after the last row of the page before
// (keyset paging with bound values), so memory does not grow with the
// selection while the rows and their order stay those of one statement.
// Each page is a bounded range read of an index, so a page costs the same
// wherever it lies in the selection and a file is linear in its rows.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "orm/query.h"
#include "orm/time.h"
#include "service/omc_alarm.h"

namespace service {

enum class Selection { EventTime, Sequence, DeliveryLog };

// The request's values that decide the selection.
struct SelectionArgs {
  std::string neType;
  std::string neId;
  std::string startTime;
  std::string endTime;
  std::string syncSource;
  std::int64_t alarmSeq = 0;
};

// syncSource exactly "0": by event time; else alarmSeq >= 1: by sequence;
// else by delivery time. Any thread.
Selection ChooseSelection(std::string_view syncSource, std::int64_t alarmSeq);

// A value owned by one thread at a time (it may move to the file task).
class AlarmPages {
 public:
  // Rows per statement.
  static constexpr std::size_t kPageRows = 1000;
  // Delivery rows per statement while the delivered ids are collected:
  // three small columns each, so larger pages cost little memory and fewer
  // round trips.
  static constexpr std::size_t kLogPageRows = 20000;

  // Settles the time bounds ("startTime invalid" / "endTime invalid"
  // before any statement) and fixes the selection's extent: only rows
  // stored when it opens are read, so that alarms inserted meanwhile (by a
  // busy simulator, say) neither join a file half-way nor keep it growing.
  // An event-time or delivery-log selection without bounds is empty and
  // sends nothing. Database errors are passed on unchanged.
  // pageRows 0: the default of the selection.
  static base::Result<AlarmPages> Open(Selection kind, const SelectionArgs& args, std::size_t pageRows = 0);
  static base::Result<AlarmPages> Open(const SelectionArgs& args, std::size_t pageRows = 0) {
    return Open(ChooseSelection(args.syncSource, args.alarmSeq), args, pageRows);
  }

  // The next rows in selection order (event-time and sequence: ascending
  // alarm_seq, then id; delivery log: ascending id, each alarm once); an
  // empty page once the selection is exhausted.
  base::Result<std::vector<OmcAlarm>> Next();

  // Whether the selection holds any row, without moving this cursor (a
  // statement of at most one row per phase).
  base::Result<bool> Any() const;

  // The statement that Next would send first (the delivery log: the read
  // of its deliveries until they are in hand, then the alarms), for
  // checking its plan. None once the selection is exhausted.
  base::Result<orm::Statement> PageStatement() const;

 private:
  enum class Phase { NullSeq, Seq, Log, Ids, Done };

  AlarmPages() = default;
  orm::Query AlarmQuery() const;
  orm::Query LogQuery() const;
  base::Result<std::size_t> ReadPage(std::vector<OmcAlarm>& out);
  base::Status ReadLogPage(std::size_t& rows);

  Selection kind_ = Selection::Sequence;
  std::string neType_;
  std::string neId_;
  std::optional<orm::Time> start_;
  std::optional<orm::Time> end_;
  std::int64_t alarmSeq_ = 0;
  std::int64_t maxId_ = 0;  // alarm ids (or delivery row ids) at opening
  // The NE's highest alarm_seq (log_time) at opening, read after maxId_:
  // it closes each page's index range, so that rows stored later are not
  // walked through; the few that fall within it are left out by id.
  std::optional<std::int64_t> maxSeq_;
  std::optional<orm::Time> maxLogTime_;
  std::size_t pageRows_ = kPageRows;
  std::size_t logPageRows_ = kLogPageRows;
  Phase phase_ = Phase::Done;
  bool havePos_ = false;  // lastSeq_ (lastLogTime_)/lastId_ hold the last row read
  std::int64_t lastSeq_ = 0;
  orm::Time lastLogTime_;
  std::int64_t lastId_ = 0;
  // The delivery log: the distinct delivered alarm ids, ascending, read
  // once per selection (8 bytes per alarm), and the next one to page.
  std::vector<std::int64_t> ids_;
  std::size_t sortedIds_ = 0;  // ids_[0, sortedIds_) are sorted and distinct
  std::size_t nextId_ = 0;
};

}  // namespace service
