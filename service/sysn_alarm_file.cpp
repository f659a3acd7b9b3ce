#include "service/sysn_alarm_file.h"

#include <cstdio>

#include <date/date.h>
#include <fmt/format.h>

#include "db/mysql.h"
#include "model/alarm.h"
#include "model/nbi_alarm_log.h"
#include "omc/msg.h"
#include "omc/omc_type.h"

namespace service {
namespace {

constexpr char kTrailer[8] = {0x00, 0x00, 0x00, 0x0D, 0x00, 0x00, 0x00, 0x0A};

std::vector<OmcAlarm> Convert(const std::vector<model::Alarm>& rows) {
  std::vector<OmcAlarm> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(ConvertAlarm(row));
  return out;
}

// The parsed bounds of a time-bounded selection; none for an empty text.
struct Bounds {
  std::optional<orm::Time> start;
  std::optional<orm::Time> end;
};

base::Result<Bounds> SettleBounds(std::string_view startTime, std::string_view endTime) {
  Bounds b;
  if (!startTime.empty()) {
    b.start = ParseTimeBound(startTime);
    if (!b.start) return base::Error("startTime invalid");
  }
  if (!endTime.empty()) {
    b.end = ParseTimeBound(endTime);
    if (!b.end) return base::Error("endTime invalid");
  }
  return b;
}

// A cursor over a bound's text.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}
  bool Done() const { return i_ == s_.size(); }
  bool Peek(char c) const { return i_ < s_.size() && s_[i_] == c; }
  bool DigitAt(std::size_t k) const { return i_ + k < s_.size() && s_[i_ + k] >= '0' && s_[i_ + k] <= '9'; }
  bool Take(char c) {
    if (!Peek(c)) return false;
    ++i_;
    return true;
  }
  // Exactly n digits.
  bool Fixed(std::size_t n, int& out) {
    out = 0;
    for (std::size_t k = 0; k < n; ++k) {
      if (!DigitAt(0)) return false;
      out = out * 10 + (s_[i_++] - '0');
    }
    return true;
  }
  // One or two digits.
  bool Short(int& out) {
    if (!Fixed(1, out)) return false;
    if (DigitAt(0)) out = out * 10 + (s_[i_++] - '0');
    return true;
  }
  // A fraction after the seconds: "." or "," and at least one digit; the
  // digits beyond microseconds are read and dropped.
  void Fraction(int& micro) {
    micro = 0;
    if (!(Peek('.') || Peek(',')) || !DigitAt(1)) return;
    ++i_;
    int scale = 100000;
    while (DigitAt(0)) {
      micro += (s_[i_++] - '0') * scale;
      scale /= 10;
    }
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

std::optional<orm::Time> ParseTimeBound(std::string_view text) {
  Scanner sc(text);
  orm::Civil c;
  bool ok = sc.Fixed(4, c.year) && sc.Take('-') && sc.Fixed(2, c.month) && sc.Take('-') && sc.Fixed(2, c.day) &&
            sc.Take(' ');
  if (!ok) return std::nullopt;
  while (sc.Take(' ')) {
  }
  ok = sc.Short(c.hour) && sc.Take(':') && sc.Fixed(2, c.minute) && sc.Take(':') && sc.Fixed(2, c.second);
  if (!ok) return std::nullopt;
  sc.Fraction(c.micro);
  if (!sc.Done()) return std::nullopt;
  const auto ymd = date::year(c.year) / date::month(static_cast<unsigned>(c.month)) /
                   date::day(static_cast<unsigned>(c.day));
  if (!ymd.ok() || c.hour > 23 || c.minute > 59 || c.second > 59) return std::nullopt;
  return orm::Time::FromCivil(c, orm::Zone::UTC());
}

base::Result<std::vector<OmcAlarm>> GetAlarm(std::string_view neType, std::string_view neId,
                                             std::string_view startTime, std::string_view endTime,
                                             std::string_view syncSource, std::int64_t alarmSeq) {
  if (syncSource == "0") return GetAlarmOfEventTime(neType, neId, startTime, endTime);
  if (alarmSeq >= 1) return GetAlarmOfAlarmSeq(neType, neId, alarmSeq);
  return GetAlarmOfLog(neType, neId, startTime, endTime);
}

base::Result<std::vector<OmcAlarm>> GetAlarmOfEventTime(std::string_view neType, std::string_view neId,
                                                        std::string_view startTime, std::string_view endTime) {
  if (startTime.empty() && endTime.empty()) return std::vector<OmcAlarm>{};
  auto bounds = SettleBounds(startTime, endTime);
  if (!bounds) return bounds.error();
  auto q = db::Client().Model<model::Alarm>().Where("ne_type = ? and ne_id = ?", neType, neId);
  if (bounds->start) q.Where("event_time > ?", *bounds->start);
  if (bounds->end) q.Where("event_time < ?", *bounds->end);
  std::vector<model::Alarm> rows;
  if (auto err = q.Order("alarm_seq asc").Find(rows)) return *err;
  return Convert(rows);
}

base::Result<std::vector<OmcAlarm>> GetAlarmOfAlarmSeq(std::string_view neType, std::string_view neId,
                                                       std::int64_t alarmSeq) {
  std::vector<model::Alarm> rows;
  auto err = db::Client()
                 .Model<model::Alarm>()
                 .Where("ne_type = ? and ne_id = ? and alarm_seq > ?", neType, neId, alarmSeq)
                 .Order("alarm_seq asc")
                 .Find(rows);
  if (err) return *err;
  return Convert(rows);
}

base::Result<std::vector<OmcAlarm>> GetAlarmOfLog(std::string_view neType, std::string_view neId,
                                                  std::string_view startTime, std::string_view endTime) {
  if (startTime.empty() && endTime.empty()) return std::vector<OmcAlarm>{};
  auto bounds = SettleBounds(startTime, endTime);
  if (!bounds) return bounds.error();
  auto q = db::Client().Model<model::NbiAlarmLog>().Select("distinct a_id").Where("ne_type = ? and ne_id = ?",
                                                                                  neType, neId);
  if (bounds->start) q.Where("log_time >= ?", *bounds->start);
  if (bounds->end) q.Where("log_time <= ?", *bounds->end);
  std::vector<std::int64_t> aIDs;
  if (auto err = q.Order("alarm_seq asc").Find(aIDs)) return *err;

  // Run also for an empty list: "id in (NULL)" matches nothing.
  std::vector<model::Alarm> rows;
  if (auto err = db::Client().Model<model::Alarm>().Where("id in (?)", aIDs).Find(rows)) return *err;
  return Convert(rows);
}

std::string AlarmFileContent(const std::vector<OmcAlarm>& data) {
  std::string out;
  for (const auto& a : data) {
    out += GenAlarm(a);
    out.append(kTrailer, sizeof kTrailer);
  }
  return out;
}

void GenFile(vorl::IRequest& request, lib::FileMeta meta, const std::vector<OmcAlarm>& data) {
  const std::string content = AlarmFileContent(data);
  auto archive = lib::GenFile(meta, content);
  if (!archive) return;

  const std::string line = fmt::format("meta: &{{{} {} {} {} {} {} {}}}\n", meta.DirRoot, meta.Province,
                                       meta.DeviceCode, meta.Time, meta.Index, meta.Compress, meta.ReqId);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);

  if (meta.ReqId.empty()) meta.ReqId = "2";
  omc::MsgBody body;
  body.MsgName = "ackSyncAlarmFileResult";
  body.Msg = {{"reqId", meta.ReqId}, {"result", "succ"}, {"fileName", *archive}, {"resDesc", "succ"}};
  body.Keys = {"reqId", "result", "fileName", "resDesc"};
  (void)body.Pack();
  (void)request.GetConnection()->SendMsg(omc::AckSyncAlarmFileResult, body.RawData);
}

}  // namespace service
