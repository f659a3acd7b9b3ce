#include "service/alarm_pages.h"

#include <utility>

#include "db/mysql.h"
#include "model/alarm.h"
#include "service/sysn_alarm_file.h"

namespace service {
namespace {

// The highest id of a table now, 0 when it is empty.
base::Result<std::int64_t> MaxId(std::string_view table) {
  auto rs = db::Client().Raw("SELECT COALESCE(MAX(id), 0) FROM `" + std::string(table) + "`");
  if (!rs.ok()) return rs.error();
  std::int64_t id = 0;
  if (!rs->rows.empty() && !rs->rows[0].empty()) {
    if (auto err = orm::ConvertCell(rs->rows[0][0], rs->loc, id); !err.ok()) return err.error();
  }
  return id;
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
  p.pageRows_ = pageRows != 0 ? pageRows : kind == Selection::DeliveryLog ? kDeliveryLogPageRows : kPageRows;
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
  auto maxId = MaxId(kind == Selection::DeliveryLog ? "nbi_alarm_log" : "alarm");
  if (!maxId.ok()) return maxId.error();
  p.maxId_ = *maxId;
  p.phase_ = kind == Selection::EventTime ? Phase::NullSeq : kind == Selection::Sequence ? Phase::Seq : Phase::Ids;
  return p;
}

base::Result<std::size_t> AlarmPages::ReadPage(std::vector<OmcAlarm>& out) {
  auto q = db::Client().Model<model::Alarm>();
  if (kind_ == Selection::DeliveryLog) {
    // One statement with a subquery instead of one placeholder per id: the
    // server refuses statements of more than 65,535 placeholders.
    std::string sub = "id in (select a_id from `nbi_alarm_log` where ne_type = ? and ne_id = ?";
    std::vector<orm::Value> args{neType_, neId_};
    if (start_) {
      sub += " and log_time >= ?";
      args.emplace_back(*start_);
    }
    if (end_) {
      sub += " and log_time <= ?";
      args.emplace_back(*end_);
    }
    sub += " and id <= ?)";
    args.emplace_back(maxId_);
    q.WhereArgs(std::move(sub), std::move(args));
    if (havePos_) q.Where("id > ?", lastId_);
    q.Order("id asc");
  } else {
    if (kind_ == Selection::Sequence) {
      q.Where("ne_type = ? and ne_id = ? and alarm_seq > ?", neType_, neId_, alarmSeq_);
    } else {
      q.Where("ne_type = ? and ne_id = ?", neType_, neId_);
      if (start_) q.Where("event_time > ?", *start_);
      if (end_) q.Where("event_time < ?", *end_);
    }
    q.Where("id <= ?", maxId_);
    if (phase_ == Phase::NullSeq) {
      // An ascending order puts rows without a sequence number first.
      q.Where("alarm_seq is null");
      if (havePos_) q.Where("id > ?", lastId_);
      q.Order("id asc");
    } else {
      if (kind_ == Selection::EventTime) q.Where("alarm_seq is not null");
      if (havePos_) q.Where("(alarm_seq > ? or (alarm_seq = ? and id > ?))", lastSeq_, lastSeq_, lastId_);
      q.Order("alarm_seq asc, id asc");
    }
  }
  std::vector<model::Alarm> rows;
  if (auto err = q.Limit(static_cast<std::int64_t>(pageRows_)).Find(rows); !err.ok()) return err.error();
  if (!rows.empty()) {
    havePos_ = true;
    lastSeq_ = rows.back().AlarmSeq;
    lastId_ = rows.back().Id;
  }
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(ConvertAlarm(row));
  return rows.size();
}

base::Result<std::vector<OmcAlarm>> AlarmPages::Next() {
  std::vector<OmcAlarm> page;
  while (phase_ != Phase::Done) {
    auto n = ReadPage(page);
    if (!n.ok()) {
      phase_ = Phase::Done;
      return n.error();
    }
    if (*n < pageRows_) {
      // This phase is exhausted.
      const bool toSeq = phase_ == Phase::NullSeq;
      phase_ = toSeq ? Phase::Seq : Phase::Done;
      havePos_ = havePos_ && !toSeq;
    }
    if (!page.empty()) return page;
  }
  return page;
}

base::Result<bool> AlarmPages::Any() const {
  AlarmPages probe = *this;
  probe.pageRows_ = 1;
  auto page = probe.Next();
  if (!page.ok()) return page.error();
  return !page->empty();
}

}  // namespace service
