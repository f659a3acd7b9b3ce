#include "service/alarm_pages.h"

#include <algorithm>
#include <utility>

#include "db/mysql.h"
#include "model/alarm.h"
#include "model/nbi_alarm_log.h"
#include "service/sysn_alarm_file.h"

namespace service {
namespace {

// The NE condition of a page. Written as a range on ne_type rather than
// an equality: with equalities on the index's first two columns MariaDB
// prefers to look the NE up and walk its entries from the first one,
// skipping to the page, until the page lies near the end of the NE; each
// page then costs as much as all the rows before it. With no equality the
// index range of the page is the only way in, and the order by the
// index's columns is read straight off it. Same rows as the equality.
constexpr const char* kNeRange = "ne_type >= ? and ne_type <= ? and ne_id = ?";

// The one value of a query returning one row of one column, which may be
// NULL (then none).
template <class T>
base::Result<std::optional<T>> One(std::string sql, std::vector<orm::Value> args) {
  auto rs = db::Client().Raw(std::move(sql), std::move(args));
  if (!rs.ok()) return rs.error();
  if (rs->rows.empty() || rs->rows[0].empty() || std::holds_alternative<orm::Null>(rs->rows[0][0])) {
    return std::optional<T>();
  }
  T v{};
  if (auto err = orm::ConvertCell(rs->rows[0][0], rs->loc, v); !err.ok()) return err.error();
  return std::optional<T>(v);
}

}  // namespace

Selection ChooseSelection(std::string_view syncSource, std::int64_t alarmSeq) {
  if (syncSource == "0") return Selection::EventTime;
  if (alarmSeq >= 1) return Selection::Sequence;
  return Selection::DeliveryLog;
}

base::Result<AlarmPages> AlarmPages::Open(Selection kind, const SelectionArgs& args, std::size_t pageRows) {
  AlarmPages p;
  p.kind_ = kind;
  p.neType_ = args.neType;
  p.neId_ = args.neId;
  p.alarmSeq_ = args.alarmSeq;
  p.pageRows_ = pageRows != 0 ? pageRows : kPageRows;
  p.logPageRows_ = pageRows != 0 ? pageRows : kLogPageRows;
  if (kind != Selection::Sequence) {
    if (args.startTime.empty() && args.endTime.empty()) return p;  // Done: no statement
    if (!args.startTime.empty()) {
      p.start_ = ParseTimeBound(args.startTime);
      if (!p.start_) return base::Error(base::ErrorKind::kInvalid, "startTime invalid");
    }
    if (!args.endTime.empty()) {
      p.end_ = ParseTimeBound(args.endTime);
      if (!p.end_) return base::Error(base::ErrorKind::kInvalid, "endTime invalid");
    }
  }
  const bool log = kind == Selection::DeliveryLog;
  // The highest id first, then the NE's highest key: every row up to that
  // id is then within the key's bound.
  auto maxId = One<std::int64_t>(log ? "SELECT MAX(id) FROM `nbi_alarm_log`" : "SELECT MAX(id) FROM `alarm`", {});
  if (!maxId.ok()) return maxId.error();
  p.maxId_ = maxId->value_or(0);
  const std::vector<orm::Value> ne{p.neType_, p.neId_};
  if (log) {
    auto top = One<orm::Time>("SELECT MAX(log_time) FROM `nbi_alarm_log` WHERE ne_type = ? AND ne_id = ?", ne);
    if (!top.ok()) return top.error();
    p.maxLogTime_ = *top;
    // No delivery at all still sends the alarm statement, with no id.
    p.phase_ = p.maxLogTime_ ? Phase::Log : Phase::Ids;
    return p;
  }
  auto top = One<std::int64_t>("SELECT MAX(alarm_seq) FROM `alarm` WHERE ne_type = ? AND ne_id = ?", ne);
  if (!top.ok()) return top.error();
  p.maxSeq_ = *top;
  p.phase_ = kind == Selection::EventTime ? Phase::NullSeq : p.maxSeq_ ? Phase::Seq : Phase::Done;
  return p;
}

orm::Query AlarmPages::LogQuery() const {
  auto q = db::Client().Model<model::NbiAlarmLog>();
  q.Select("id, a_id, log_time");
  q.Where(kNeRange, neType_, neType_, neId_);
  if (start_) q.Where("log_time >= ?", *start_);
  if (end_) q.Where("log_time <= ?", *end_);
  q.Where("log_time <= ?", *maxLogTime_);
  if (havePos_) q.Where("(log_time > ? or (log_time = ? and id > ?))", lastLogTime_, lastLogTime_, lastId_);
  q.Order("ne_type, ne_id, log_time, id");
  q.Limit(static_cast<std::int64_t>(logPageRows_));
  return q;
}

orm::Query AlarmPages::AlarmQuery() const {
  auto q = db::Client().Model<model::Alarm>();
  if (kind_ == Selection::DeliveryLog) {
    // Looked up by primary key, a bounded batch of the collected ids.
    const std::size_t n = std::min(pageRows_, ids_.size() - nextId_);
    q.Where("id in (?)", std::vector<std::int64_t>(ids_.begin() + static_cast<std::ptrdiff_t>(nextId_),
                                                   ids_.begin() + static_cast<std::ptrdiff_t>(nextId_ + n)));
    q.Order("id asc");
    return q;
  }
  if (phase_ == Phase::NullSeq) {
    // Rows without a sequence number come first in ascending order; they
    // lie together at the start of the NE's index entries, by id.
    q.Where("ne_type = ? and ne_id = ?", neType_, neId_);
    if (start_) q.Where("event_time > ?", *start_);
    if (end_) q.Where("event_time < ?", *end_);
    q.Where("alarm_seq is null");
    if (havePos_) q.Where("id > ?", lastId_);
    q.Where("id <= ?", maxId_);
    q.Order("id asc");
  } else {
    q.Where(kNeRange, neType_, neType_, neId_);
    if (kind_ == Selection::Sequence) q.Where("alarm_seq > ?", alarmSeq_);
    if (start_) q.Where("event_time > ?", *start_);
    if (end_) q.Where("event_time < ?", *end_);
    q.Where("alarm_seq <= ?", maxSeq_.value_or(0));
    if (havePos_) q.Where("(alarm_seq > ? or (alarm_seq = ? and id > ?))", lastSeq_, lastSeq_, lastId_);
    q.Order("ne_type, ne_id, alarm_seq, id");
  }
  q.Limit(static_cast<std::int64_t>(pageRows_));
  return q;
}

base::Status AlarmPages::ReadLogPage(std::size_t& rows) {
  std::vector<model::NbiAlarmLog> page;
  if (auto err = LogQuery().Find(page); !err.ok()) return err;
  rows = page.size();
  if (page.empty()) return base::Status();
  havePos_ = true;
  lastLogTime_ = page.back().LogTime;
  lastId_ = page.back().ID;
  for (const auto& d : page) {
    if (d.ID <= maxId_ && d.AId != 0) ids_.push_back(d.AId);  // a NULL a_id matches no alarm
  }
  // Repeated deliveries are folded as they come, so the list stays near
  // one id per alarm.
  if (ids_.size() - sortedIds_ > std::max<std::size_t>(sortedIds_, logPageRows_)) {
    std::sort(ids_.begin(), ids_.end());
    ids_.erase(std::unique(ids_.begin(), ids_.end()), ids_.end());
    sortedIds_ = ids_.size();
  }
  return base::Status();
}

base::Result<std::size_t> AlarmPages::ReadPage(std::vector<OmcAlarm>& out) {
  std::vector<model::Alarm> rows;
  if (auto err = AlarmQuery().Find(rows); !err.ok()) return err.error();
  if (kind_ == Selection::DeliveryLog) {
    const std::size_t n = std::min(pageRows_, ids_.size() - nextId_);
    nextId_ += n;
    for (const auto& row : rows) out.push_back(ConvertAlarm(row));
    return n;
  }
  if (!rows.empty()) {
    havePos_ = true;
    lastSeq_ = rows.back().AlarmSeq;
    lastId_ = rows.back().Id;
  }
  out.reserve(rows.size());
  for (const auto& row : rows) {
    if (row.Id <= maxId_) out.push_back(ConvertAlarm(row));  // stored after opening: not ours
  }
  return rows.size();
}

base::Result<std::vector<OmcAlarm>> AlarmPages::Next() {
  std::vector<OmcAlarm> page;
  while (phase_ == Phase::Log) {
    std::size_t n = 0;
    if (auto err = ReadLogPage(n); !err.ok()) {
      phase_ = Phase::Done;
      return err.error();
    }
    if (n < logPageRows_) {
      std::sort(ids_.begin(), ids_.end());
      ids_.erase(std::unique(ids_.begin(), ids_.end()), ids_.end());
      ids_.shrink_to_fit();
      sortedIds_ = ids_.size();
      phase_ = Phase::Ids;  // also with no id: the alarm statement matches nothing
    }
  }
  while (phase_ != Phase::Done) {
    auto n = ReadPage(page);
    if (!n.ok()) {
      phase_ = Phase::Done;
      return n.error();
    }
    if (phase_ == Phase::Ids ? nextId_ == ids_.size() : *n < pageRows_) {
      // This phase is exhausted.
      const bool toSeq = phase_ == Phase::NullSeq;
      phase_ = toSeq && maxSeq_ ? Phase::Seq : Phase::Done;
      havePos_ = havePos_ && !toSeq;
    }
    if (!page.empty()) return page;
  }
  return page;
}

base::Result<bool> AlarmPages::Any() const {
  if (phase_ == Phase::Log) {
    // Whether one delivery in range leads to a stored alarm; the
    // deliveries themselves are read by the file task.
    std::string sql =
        "SELECT l.a_id FROM `nbi_alarm_log` l JOIN `alarm` a ON a.id = l.a_id "
        "WHERE l.ne_type = ? AND l.ne_id = ? AND l.id <= ?";
    std::vector<orm::Value> args{neType_, neId_, maxId_};
    if (start_) {
      sql += " AND l.log_time >= ?";
      args.emplace_back(*start_);
    }
    if (end_) {
      sql += " AND l.log_time <= ?";
      args.emplace_back(*end_);
    }
    auto one = One<std::int64_t>(sql + " LIMIT 1", std::move(args));
    if (!one.ok()) return one.error();
    return one->has_value();
  }
  AlarmPages probe = *this;
  probe.pageRows_ = 1;
  auto page = probe.Next();
  if (!page.ok()) return page.error();
  return !page->empty();
}

base::Result<orm::Statement> AlarmPages::PageStatement() const {
  if (phase_ == Phase::Done) return base::Error(base::ErrorKind::kNotFound, "selection exhausted");
  return (phase_ == Phase::Log ? LogQuery() : AlarmQuery()).Build(false);
}

}  // namespace service
