#include "sim/data_mock.h"

#include <cctype>
#include <cstdio>
#include <utility>
#include <vector>

#include "model/sim_alarm.h"
#include "orm/dsn.h"
#include "vorl/log.h"

namespace sim {
namespace {

bool Digits(std::string_view s, size_t pos, size_t n) {
  if (pos + n > s.size()) return false;
  for (size_t i = pos; i < pos + n; ++i) {
    if (std::isdigit(static_cast<unsigned char>(s[i])) == 0) return false;
  }
  return true;
}

// Length of "YYYY-MM-DDThh:mm:ss[.fff]" at the start of s when what follows
// is a zone ("Z" or +hh:mm / -hh:mm) that ends the text; 0 otherwise.
size_t WallClockLength(std::string_view s) {
  if (!Digits(s, 0, 4) || s.size() < 19 || s[4] != '-' || !Digits(s, 5, 2) || s[7] != '-' ||
      !Digits(s, 8, 2) || s[10] != 'T' || !Digits(s, 11, 2) || s[13] != ':' || !Digits(s, 14, 2) ||
      s[16] != ':' || !Digits(s, 17, 2)) {
    return 0;
  }
  size_t n = 19;
  if (n < s.size() && s[n] == '.') {
    size_t d = n + 1;
    while (d < s.size() && std::isdigit(static_cast<unsigned char>(s[d])) != 0) ++d;
    if (d == n + 1) return 0;
    n = d;
  }
  const std::string_view zone = s.substr(n);
  if (zone == "Z") return n;
  if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && Digits(zone, 1, 2) && zone[3] == ':' &&
      Digits(zone, 4, 2)) {
    return n;
  }
  return 0;
}

// Both reads of the start; false (after logging) when one fails.
base::Status ReadStart(orm::DB& db, std::vector<model::sim::Alarm>& templates, int64_t& next) {
  if (auto err = db.Model<model::sim::Alarm>()
                     .Where("ne_type = ? and ne_id = ? and alarm_seq >= ?", kNeType, kNeId, 0)
                     .Order("alarm_seq asc")
                     .Limit(kMaxTemplates)
                     .Find(templates);
      !err.ok()) {
    VLOG_ERROR("db error {}", err.error().Text());
    return err;
  }
  // The highest stored number, as MAX so that the index (ne_type, ne_id,
  // alarm_seq) answers it from one entry instead of sorting the NE's rows.
  int64_t last = 0;
  if (auto err = db.Model<model::sim::Alarm>().Where("ne_type = ? and ne_id = ?", kNeType, kNeId).Max("alarm_seq", last); !err.ok()) {
    VLOG_ERROR("db error {}", err.error().Text());
    return err;
  }
  next = last + 1;
  return base::Status();
}

}  // namespace

std::string EventTimeForInsert(std::string_view text) {
  if (text.empty()) return "0000-00-00";
  const size_t n = WallClockLength(text);
  if (n == 0) return std::string(text);
  std::string out(text.substr(0, n));
  out[10] = ' ';
  return out;
}

base::Status Feed(orm::DB& db, const MockOptions& opt) {
  std::vector<model::sim::Alarm> templates;
  int64_t next = 0;
  if (auto err = ReadStart(db, templates, next); !err.ok()) return err;

  // The copies differ from their templates only in id and sequence number;
  // prepare them once.
  std::vector<model::sim::Alarm> copies = templates;
  for (auto& c : copies) {
    c.Id = 0;
    c.EventTime = EventTimeForInsert(c.EventTime);
  }
  for (int64_t pass = 0; opt.max_passes < 0 || pass < opt.max_passes; ++pass) {
    for (auto& c : copies) {
      c.AlarmSeq = next++;  // used up whether or not the insert succeeds
      (void)db.Create(c);   // a failure is reported by the mapper
    }
    opt.sleep(opt.pause);
  }
  return base::Status();
}

void DataMock(const std::string& dsn, const MockOptions& opt) {
  auto db = orm::DB::Open(dsn);
  if (!db.ok()) {
    VLOG_ERROR("open mysql {} error, {}", orm::DsnWithoutPassword(dsn), db.error().Text());
    std::fprintf(stderr, "%s\n", db.error().Text().c_str());
    vorl::log::FlushAndExit(2);
  }
  (void)Feed(**db, opt);
}

}  // namespace sim
