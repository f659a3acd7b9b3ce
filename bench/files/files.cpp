// Alarm-file figures: the memory that writing one large alarm file takes,
// paged as the agent writes it against the whole selection loaded at once
// (the former way), and the time a login takes for a wrong password and
// for a user name without an account.
//
//   qv_files [alarms=200000]
//
// Creates and drops the database omc_bench_files on the tests' server
// (tests/support/db_params.h). Memory figures are the growth of the process's peak
// resident size (VmHWM), so the paged run goes first.
#include <crypt.h>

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

}  // namespace

int main(int argc, char** argv) {
  const int alarms = argc > 1 ? std::atoi(argv[1]) : 200000;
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
  db::Client().Exec(
      "INSERT INTO alarm (alarm_seq, alarm_id, ne_id, alarm_title, event_time, orig_severity, ne_name, ne_type, "
      "location_info, add_info) SELECT seq, CONCAT('A-', seq), 'SZ_01', 'Link down', '2026-12-01 08:30:00', "
      "'Major', 'SZ-SMF-01', 'SMF', 'rack 1', REPEAT('i', 200) FROM seq_1_to_" + std::to_string(alarms));

  const std::string dir = std::filesystem::temp_directory_path() / "qv-bench-files";
  std::filesystem::remove_all(dir);
  lib::FileMeta meta;
  meta.DirRoot = dir;
  meta.Province = "gd";
  meta.DeviceCode = "dev01";
  meta.Time = "20261217000000";
  meta.Index = "001";
  Request req;

  const long base = PeakKiB();
  auto t0 = Clock::now();
  auto pages = service::AlarmPages::Open({"SMF", "SZ_01", "", "", "1", 1});
  service::GenFile(req, meta, [&] { return pages->Next(); });
  const double pagedMs = Millis(Clock::now() - t0);
  const long paged = PeakKiB() - base;

  t0 = Clock::now();
  auto all = service::GetAlarm("SMF", "SZ_01", "", "", "1", 1);
  const std::string content = service::AlarmFileContent(*all);
  const double wholeMs = Millis(Clock::now() - t0);
  const long whole = PeakKiB() - base;
  std::printf("alarm file of %d alarms (%.1f MB):\n", alarms, content.size() / 1e6);
  std::printf("  paged + streamed : peak RSS +%ld KiB, %.0f ms (select, write, archive)\n", paged, pagedMs);
  std::printf("  whole selection  : peak RSS +%ld KiB, %.0f ms (select and build in memory only)\n", whole,
              wholeMs);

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
