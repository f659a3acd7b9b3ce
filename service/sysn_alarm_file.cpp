/*
 * Reads time bounds for alarm selections and turns selected alarms into alarm-file bytes. Every
 * Get function goes through Collect, which opens an AlarmPages selection and reads page after page
 * until an empty one, stopping at the first page error. GenFile feeds a PageSource into a
 * lib::AlarmFileWriter one record at a time. It checks the connection before each page and before
 * finishing, then prints the meta line and sends the acknowledgement. The list overload wraps its
 * vector as a source that yields it once.
 */
#include "service/sysn_alarm_file.h"

#include <cstdio>

#include <date/date.h>
#include <fmt/format.h>

#include "model/alarm.h"
#include "omc/msg.h"
#include "omc/omc_type.h"
#include "vorl/log.h"

namespace service {
namespace {

// AlarmFileContent and GenFile both append this after every record, so both give the same bytes
// per alarm. Appending with sizeof takes all eight bytes, zeros included, where a C-string append
// would stop at the first zero.
constexpr char kTrailer[8] = {0x00, 0x00, 0x00, 0x0D, 0x00, 0x00, 0x00, 0x0A};

// A cursor over a bound's text.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}
  bool Done() const { return i_ == s_.size(); }
  bool Peek(char c) const { return i_ < s_.size() && s_[i_] == c; }
  // Bounds-checked look k characters ahead, so a read past the end gives false instead of indexing
  // outside the view.
  bool DigitAt(std::size_t k) const { return i_ + k < s_.size() && s_[i_ + k] >= '0' && s_[i_ + k] <= '9'; }
  bool Take(char c) {
    if (!Peek(c)) return false;
    ++i_;
    return true;
  }
  // Exactly n digits.
  bool Fixed(std::size_t n, int& out) {
    // out is rebuilt from zero digit by digit: "0042" with n = 4 gives 0, 0, 4, 42.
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
    // A third digit is left for the next step, so "123:" reads the hour as 12 and then fails at
    // Take(':').
    if (DigitAt(0)) out = out * 10 + (s_[i_++] - '0');
    return true;
  }
  // A fraction after the seconds: "." or "," and at least one digit; the
  // digits beyond microseconds are read and dropped.
  void Fraction(int& micro) {
    micro = 0;
    // A separator without a digit after it is not taken, so a trailing "." stays and the Done
    // check in ParseTimeBound refuses the text.
    if (!(Peek('.') || Peek(',')) || !DigitAt(1)) return;
    ++i_;
    // The first digit is worth 100000 microseconds. After six digits scale reaches 0, so later
    // digits add nothing: ".1234567" gives 123456.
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
  // Exactly one blank must follow the day here; the loop below takes any further blanks.
  bool ok = sc.Fixed(4, c.year) && sc.Take('-') && sc.Fixed(2, c.month) && sc.Take('-') && sc.Fixed(2, c.day) &&
            sc.Take(' ');
  if (!ok) return std::nullopt;
  while (sc.Take(' ')) {
  }
  ok = sc.Short(c.hour) && sc.Take(':') && sc.Fixed(2, c.minute) && sc.Take(':') && sc.Fixed(2, c.second);
  if (!ok) return std::nullopt;
  sc.Fraction(c.micro);
  // Anything after the seconds or fraction, such as a zone suffix, makes the bound unreadable.
  if (!sc.Done()) return std::nullopt;
  const auto ymd = date::year(c.year) / date::month(static_cast<unsigned>(c.month)) /
                   date::day(static_cast<unsigned>(c.day));
  // ok() checks the month range and refuses days the month lacks, such as day 31 of month 4, or
  // day 29 of month 2 outside a leap year. Hour, minute and second are checked by hand, so a
  // second of 60 fails.
  if (!ymd.ok() || c.hour > 23 || c.minute > 59 || c.second > 59) return std::nullopt;
  return orm::Time::FromCivil(c, orm::Zone::UTC());
}

namespace {

// Every page of a selection, for callers that want the whole list.
base::Result<std::vector<OmcAlarm>> Collect(Selection kind, std::string_view neType, std::string_view neId,
                                            std::string_view startTime, std::string_view endTime,
                                            std::int64_t alarmSeq) {
  // The views are copied into owned strings. The empty fifth field and alarmSeq complete
  // SelectionArgs.
  SelectionArgs args{std::string(neType), std::string(neId), std::string(startTime), std::string(endTime), "",
                     alarmSeq};
  auto pages = AlarmPages::Open(kind, args);
  if (!pages.ok()) return pages.error();
  std::vector<OmcAlarm> out;
  for (;;) {
    auto page = pages->Next();
    if (!page.ok()) return page.error();
    // An empty page ends the selection; apart from an error it is the only way out of the loop.
    if (page->empty()) return out;
    for (auto& a : *page) out.push_back(std::move(a));
  }
}

}  // namespace

base::Result<std::vector<OmcAlarm>> GetAlarm(std::string_view neType, std::string_view neId,
                                             std::string_view startTime, std::string_view endTime,
                                             std::string_view syncSource, std::int64_t alarmSeq) {
  // ChooseSelection picks the kind from syncSource and alarmSeq; the time bounds are passed
  // whichever kind it picks.
  return Collect(ChooseSelection(syncSource, alarmSeq), neType, neId, startTime, endTime, alarmSeq);
}

base::Result<std::vector<OmcAlarm>> GetAlarmOfEventTime(std::string_view neType, std::string_view neId,
                                                        std::string_view startTime, std::string_view endTime) {
  return Collect(Selection::EventTime, neType, neId, startTime, endTime, 0);
}

base::Result<std::vector<OmcAlarm>> GetAlarmOfAlarmSeq(std::string_view neType, std::string_view neId,
                                                       std::int64_t alarmSeq) {
  return Collect(Selection::Sequence, neType, neId, "", "", alarmSeq);
}

base::Result<std::vector<OmcAlarm>> GetAlarmOfLog(std::string_view neType, std::string_view neId,
                                                  std::string_view startTime, std::string_view endTime) {
  return Collect(Selection::DeliveryLog, neType, neId, startTime, endTime, 0);
}

std::string AlarmFileContent(const std::vector<OmcAlarm>& data) {
  std::string out;
  for (const auto& a : data) {
    out += GenAlarm(a);
    out.append(kTrailer, sizeof kTrailer);
  }
  return out;
}

void GenFile(vorl::IRequest& request, lib::FileMeta meta, const PageSource& next,
             const std::function<bool()>& alive) {
  // Every failure returns through fail: one error line is logged and no acknowledgement is sent.
  auto fail = [](const base::Error& err) { VLOG_ERROR("alarm file not written: {}", err.Text()); };
  auto writer = lib::AlarmFileWriter::Create(meta);
  if (!writer.ok()) return fail(writer.error());
  // A file for nobody is not worth finishing; the writer removes both
  // files when it goes unfinished.
  auto ended = [&] {
    // Without an alive callback the task never counts as ended.
    if (!alive || alive()) return false;
    VLOG_ERROR("connID={} has ended: alarm file {}.txt not finished, removed", request.GetConnection()->GetConnID(),
               lib::GetName(meta));
    return true;
  };
  std::string record;
  for (;;) {
    if (ended()) return;
    auto page = next();
    if (!page.ok()) return fail(page.error());
    if (page->empty()) break;
    for (const auto& a : *page) {
      // Each record goes to Append as soon as it is built, so only the current page and one
      // record's text are held in memory.
      record = GenAlarm(a);
      record.append(kTrailer, sizeof kTrailer);
      if (auto err = (*writer)->Append(record); !err.ok()) return fail(err.error());
    }
  }
  // A last check before Finish, so no archive is made for a connection that ended during the final
  // page.
  if (ended()) return;
  auto archive = (*writer)->Finish();
  if (!archive.ok()) return fail(archive.error());

  // The doubled braces are literal, giving "meta: &{...}" with the seven fields separated by
  // blanks. ReqId is printed before the default below is applied.
  const std::string line = fmt::format("meta: &{{{} {} {} {} {} {} {}}}\n", meta.DirRoot, meta.Province,
                                       meta.DeviceCode, meta.Time, meta.Index, meta.Compress, meta.ReqId);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);

  // Only the local copy of meta changes, so an empty ReqId shows as empty in the meta line and as
  // "2" in the acknowledgement.
  if (meta.ReqId.empty()) meta.ReqId = "2";
  omc::MsgBody body;
  body.MsgName = "ackSyncAlarmFileResult";
  body.Msg = {{"reqId", meta.ReqId}, {"result", "succ"}, {"fileName", *archive}, {"resDesc", "succ"}};
  body.Keys = {"reqId", "result", "fileName", "resDesc"};
  (void)body.Pack();
  (void)request.GetConnection()->SendMsg(omc::AckSyncAlarmFileResult, body.RawData);
}

void GenFile(vorl::IRequest& request, lib::FileMeta meta, const std::vector<OmcAlarm>& data) {
  bool given = false;
  GenFile(request, std::move(meta), [&]() -> base::Result<std::vector<OmcAlarm>> {
    // The first call yields a copy of data; the second yields an empty page, which ends the file.
    if (given) return std::vector<OmcAlarm>{};
    given = true;
    return data;
  });
}

}  // namespace service
