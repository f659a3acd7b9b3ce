// Alarm-file figures: the time to write the alarm file of each selection
// (sequence, event time, delivery log) for NEs of several sizes, against a
// streamed SELECT of the same rows by the mysql client plus zip, in the
// same run; the memory that writing one large alarm file takes, paged as
// the agent writes it against the whole selection loaded at once (the
// former way); and the time a login takes for a wrong password and for a
// user name without an account.
//
//   qv_files [sizes=100000,400000,1000000] [dir=<temp dir>]
//
// Creates and drops the database omc_bench_files on the tests' server
// (tests/support/db_params.h). Memory figures are the growth of the process's peak
// resident size (VmHWM), so the paged run goes first.
#include <crypt.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "db/mysql.h"
#include "lib/file.h"
#include "service/alarm_pages.h"
#include "service/login.h"
#include "service/sysn_alarm_file.h"
#include "support/db_params.h"

namespace {

using Clock = std::chrono::steady_clock;
const std::string kDb = "omc_bench_files";

std::string Dsn(const std::string& db) { return testsupport::Dsn(testsupport::DbFromEnv(), db); }

long PeakKiB() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// A connection that takes every frame and drops it.
class DropConn final : public vorl::IConnection {
 public:
  std::uint64_t GetConnID() const override { return 1; }
  const std::string& GetName() const override { return name_; }
  const std::string& RemoteAddrString() const override { return name_; }
  base::Status SendMsg(std::uint32_t, std::string_view) override { return {}; }
  void Stop() override {}
  void SetProperty(const std::string&, std::string) override {}
  base::Result<std::string> GetProperty(const std::string&) const override { return base::Error(base::ErrorKind::kNotFound, "none"); }
  void RemoveProperty(const std::string&) override {}

 private:
  std::string name_ = "bench";
};

class Request final : public vorl::IRequest {
 public:
  const vorl::ConnPtr& GetConnection() const override { return conn_; }
  vorl::Message& GetMessage() override { return msg_; }

 private:
  vorl::ConnPtr conn_ = std::make_shared<DropConn>();
  vorl::Message msg_;
};

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::vector<int> Sizes(const char* arg) {
  std::vector<int> out;
  std::string s = arg;
  for (std::size_t i = 0; i <= s.size();) {
    const std::size_t j = std::min(s.find(',', i), s.size());
    out.push_back(std::atoi(s.substr(i, j - i).c_str()));
    i = j + 1;
  }
  return out;
}

// The baseline: the same rows streamed by the mysql client into a text
// file, then zipped (milliseconds; negative on failure).
double Baseline(const testsupport::DbParams& p, const std::string& sql, const std::string& dir) {
  ::setenv("MYSQL_PWD", p.password.c_str(), 1);
  const std::string txt = dir + "/baseline.txt";
  const std::string cmd = "mysql --quick --batch --skip-column-names -h " + p.host + " -P " + std::to_string(p.port) +
                          " -u " + p.user + " " + kDb + " -e \"" + sql + "\" > " + txt + " && zip -q -j " + txt +
                          ".zip " + txt;
  const auto t0 = Clock::now();
  const int rc = std::system(cmd.c_str());
  const double ms = Millis(Clock::now() - t0);
  std::filesystem::remove(txt);
  std::filesystem::remove(txt + ".zip");
  return rc == 0 ? ms : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<int> sizes = Sizes(argc > 1 ? argv[1] : "100000,400000,1000000");
  const std::string dir = (argc > 2 ? std::filesystem::path(argv[2]) : std::filesystem::temp_directory_path()) /
                          "qv-bench-files";
  const auto params = testsupport::DbFromEnv();
  {
    auto root = orm::DB::Open(Dsn(""));
    if (!root.ok()) return std::fprintf(stderr, "%s\n", root.error().Text().c_str()), 1;
    (*root)->Exec("DROP DATABASE IF EXISTS `" + kDb + "`");
    (*root)->Exec("CREATE DATABASE `" + kDb + "` CHARACTER SET utf8mb4");
  }
  if (auto err = db::Init(Dsn(kDb)); !err.ok()) return 1;
  std::ifstream schema(std::filesystem::path(QV_SOURCE_DIR) / "scripts" / "sql" / "schema.sql");
  std::string stmt;
  for (std::string line; std::getline(schema, line);) {
    if (line.rfind("--", 0) == 0) continue;
    stmt += line + "\n";
    if (!line.empty() && line.back() == ';') {
      db::Client().Exec(stmt.substr(0, stmt.size() - 2));
      stmt.clear();
    }
  }
  // One NE per size, all in the same tables, each delivered once and one
  // alarm in seven twice.
  for (int n : sizes) {
    const std::string ne = "SZ_" + std::to_string(n);
    auto t = Clock::now();
    db::Client().Exec(
        "INSERT INTO alarm (alarm_seq, alarm_id, ne_id, alarm_title, event_time, orig_severity, ne_name, ne_type, "
        "location_info, add_info) SELECT seq, CONCAT('A-', seq), ?, 'Link down', '2026-12-01 08:30:00', "
        "'Major', 'SZ-SMF-01', 'SMF', 'rack 1', REPEAT('i', 60) FROM seq_1_to_" + std::to_string(n), {ne});
    db::Client().Exec("INSERT INTO nbi_alarm_log (a_id, ne_type, ne_id, alarm_seq, log_time) SELECT id, ne_type, "
                      "ne_id, alarm_seq, '2026-12-01 09:00:00' FROM alarm WHERE ne_type = 'SMF' AND ne_id = ?", {ne});
    db::Client().Exec("INSERT INTO nbi_alarm_log (a_id, ne_type, ne_id, alarm_seq, log_time) SELECT id, ne_type, "
                      "ne_id, alarm_seq, '2026-12-01 09:30:00' FROM alarm WHERE ne_type = 'SMF' AND ne_id = ? "
                      "AND id % 7 = 0", {ne});
    std::printf("stored %d alarms of SMF#%s in %.0f ms\n", n, ne.c_str(), Millis(Clock::now() - t));
  }
  db::Client().Exec("ANALYZE TABLE alarm, nbi_alarm_log");

  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  lib::FileMeta meta;
  meta.DirRoot = dir;
  meta.Province = "gd";
  meta.DeviceCode = "dev01";
  meta.Time = "20261217000000";
  meta.Index = "001";
  Request req;

  // Memory: one file of the smallest NE, paged, then loaded whole.
  const std::string small = "SZ_" + std::to_string(sizes.front());
  const long base = PeakKiB();
  auto t0 = Clock::now();
  {
    auto pages = service::AlarmPages::Open({"SMF", small, "", "", "1", 1});
    service::GenFile(req, meta, [&] { return pages->Next(); });
  }
  const double pagedMs = Millis(Clock::now() - t0);
  const long paged = PeakKiB() - base;

  t0 = Clock::now();
  auto all = service::GetAlarm("SMF", small, "", "", "1", 1);
  std::string content = service::AlarmFileContent(*all);
  const double wholeMs = Millis(Clock::now() - t0);
  const long whole = PeakKiB() - base;
  std::printf("alarm file of %d alarms (%.1f MB):\n", sizes.front(), content.size() / 1e6);
  std::printf("  paged + streamed : peak RSS +%ld KiB, %.0f ms (select, write, archive)\n", paged, pagedMs);
  std::printf("  whole selection  : peak RSS +%ld KiB, %.0f ms (select and build in memory only)\n", whole,
              wholeMs);

  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);

  struct Kind {
    const char* name;
    const char* syncSource;
    std::int64_t alarmSeq;
    const char* baseline;  // %s: the NE id
  };
  const Kind kinds[] = {
      {"sequence", "1", 1,
       "SELECT * FROM alarm WHERE ne_type = 'SMF' AND ne_id = '%s' AND alarm_seq > 1 ORDER BY alarm_seq, id"},
      {"event time", "0", 0,
       "SELECT * FROM alarm WHERE ne_type = 'SMF' AND ne_id = '%s' AND event_time > '2026-01-01 00:00:00' AND "
       "event_time < '2027-01-01 00:00:00' ORDER BY alarm_seq, id"},
      {"delivery log", "1", 0,
       "SELECT * FROM alarm WHERE id IN (SELECT a_id FROM nbi_alarm_log WHERE ne_type = 'SMF' AND ne_id = '%s' "
       "AND log_time >= '2026-01-01 00:00:00' AND log_time <= '2027-01-01 00:00:00') ORDER BY id"},
  };
  std::printf("%-12s %9s %12s %14s %7s %14s\n", "selection", "alarms", "agent ms", "baseline ms", "ratio",
              "agent us/alarm");
  for (const auto& k : kinds) {
    for (int n : sizes) {
      const std::string ne = "SZ_" + std::to_string(n);
      char sql[512];
      std::snprintf(sql, sizeof sql, k.baseline, ne.c_str());
      const double baseMs = Baseline(params, sql, dir);
      const auto start = Clock::now();
      auto pages = service::AlarmPages::Open(
          {"SMF", ne, "2026-01-01 00:00:00", "2027-01-01 00:00:00", k.syncSource, k.alarmSeq});
      if (!pages.ok()) return std::fprintf(stderr, "%s\n", pages.error().Text().c_str()), 1;
      service::GenFile(req, meta, [&] { return pages->Next(); });
      const double ms = Millis(Clock::now() - start);
      std::printf("%-12s %9d %12.0f %14.0f %7.2f %14.2f\n", k.name, n, ms, baseMs, ms / baseMs, ms * 1000 / n);
      std::fflush(stdout);
      std::filesystem::remove_all(dir);
      std::filesystem::create_directories(dir);
    }
  }

  // Login timing with a cost-10 account, the usual cost of stored hashes.
  crypt_data cd{};
  const char* h = crypt_r("right", "$2b$10$abcdefghijklmnopqrstuu", &cd);
  db::Client().Exec("INSERT INTO `user` (account_id, password) VALUES ('alice', ?)", {std::string(h)});
  auto time = [](const char* user, const char* pw) {
    std::vector<double> ms;
    for (int i = 0; i < 15; ++i) {
      auto s = Clock::now();
      (void)service::UserLogin(user, pw);
      ms.push_back(Millis(Clock::now() - s));
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
  };
  std::printf("login, median of 15 (cost-10 hash):\n");
  std::printf("  wrong password     : %.1f ms\n", time("alice", "wrong"));
  std::printf("  no such account    : %.1f ms\n", time("nobody", "wrong"));

  db::Client().Exec("DROP DATABASE `" + kDb + "`");
  std::filesystem::remove_all(dir);
  return 0;
}
