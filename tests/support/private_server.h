#pragma once
// A MariaDB server of a test's own, for tests that stop and start the
// database: scripts/db.sh on a data folder in a temp dir, a free port and
// the shared server's password, so that the server other tests use in
// parallel is never touched.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/process.h"
#include "support/sql.h"

namespace testsupport {

// Environment variables set for the test's lifetime, restored afterwards.
class EnvOverride {
 public:
  EnvOverride() = default;
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;
  ~EnvOverride() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else ::unsetenv(it->first.c_str());
    }
  }
  void Set(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A MariaDB server of the test's own. While it exists, QV_DB_DIR,
// QV_DB_PORT and QV_DB_PASSWORD point at it, so the agent fixture and
// scripts/db.sh both use it.
class PrivateServer {
 public:
  PrivateServer() : dir_(testsupport::MakeTempDir("dbrestart-server")), port_(testsupport::FreePort()) {
    const std::string password = testsupport::DbFromEnv().password;
    env_.Set("QV_DB_DIR", dir_ + "/data");
    env_.Set("QV_DB_PASSWORD", password);
    env_.Set("QV_DB_PORT", std::to_string(port_));
  }
  ~PrivateServer() {
    Run("stop", port_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  PrivateServer(const PrivateServer&) = delete;
  PrivateServer& operator=(const PrivateServer&) = delete;

  int Port() const { return port_; }
  // Runs scripts/db.sh <cmd> for the server on `port`; true on success.
  bool Run(const std::string& cmd, int port) {
    const std::string work = dir_ + "/run-" + std::to_string(runs_++);
    std::filesystem::create_directories(work);
    ::setenv("QV_DB_PORT", std::to_string(port).c_str(), 1);
    testsupport::Process p({"/bin/bash", std::string(QV_SOURCE_DIR) + "/scripts/db.sh", cmd}, work);
    const int status = p.Wait(std::chrono::seconds(90));
    ::setenv("QV_DB_PORT", std::to_string(port_).c_str(), 1);
    last_ = p.Stdout() + p.Stderr();
    return status == 0;
  }
  const std::string& LastOutput() const { return last_; }
  // The running server's process id (from its pid file), or 0.
  pid_t Pid() const {
    std::ifstream in(dir_ + "/data/mysqld.pid");
    long pid = 0;
    in >> pid;
    return static_cast<pid_t>(pid);
  }

 private:
  std::string dir_;
  int port_;
  EnvOverride env_;
  int runs_ = 0;
  std::string last_;
};

// Freezes a process with SIGSTOP for its lifetime; SIGCONT on every way
// out, so that no test leaves a frozen server behind.
class Frozen {
 public:
  explicit Frozen(pid_t pid) : pid_(pid) {
    if (pid_ > 0 && ::kill(pid_, SIGSTOP) == 0) WaitAllStopped();
  }
  ~Frozen() { Thaw(); }
  Frozen(const Frozen&) = delete;
  Frozen& operator=(const Frozen&) = delete;
  void Thaw() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
    pid_ = 0;
  }

 private:
  // The signal reaches the threads one by one: a statement sent at once may
  // still be answered by a thread not stopped yet. Waits (bounded) until
  // every thread shows the stopped state.
  void WaitAllStopped() const {
    const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      bool all = true;
      std::error_code ec;
      for (const auto& t : std::filesystem::directory_iterator(tasks, ec)) {
        std::ifstream in(t.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        const auto paren = stat.rfind(')');  // the name may hold spaces
        if (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'T' &&
            stat[paren + 2] != 't') {
          all = false;
          break;
        }
      }
      if (all && !ec) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  pid_t pid_;
};

}  // namespace testsupport
