#pragma once
// Runs the real quelvane binary against a database of its own on the local
// MariaDB, with one or more channels on free ports, for end-to-end tests.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/omc_client.h"
#include "support/process.h"
#include "support/sql.h"

namespace e2e {

using namespace std::chrono_literals;

struct ChannelSpec {
  int port = 0;  // 0: a free port is chosen
  std::string bindFlag = "SMF#SZ_01";
  std::string province = "gd";
  std::string deviceCode = "dev01";
};

struct AgentOptions {
  std::vector<ChannelSpec> channels{ChannelSpec{}};
  std::string dsnParams = "charset=utf8mb4&parseTime=True&loc=UTC";
  long heartbeatMax = 0;
  std::string logFile;  // empty: the log stays on standard error
  // Test-only time scaling, read by the agent from the environment.
  std::string idlePeriodMs;      // QV_TEST_IDLE_PERIOD_MS
  std::string realtimePauseMs = "200";  // QV_TEST_RT_PAUSE_MS
  // A command that runs the agent (prlimit ...), the agent's argv after it.
  std::vector<std::string> launcher;
  std::string heartbeatMaxJson;  // the value as written; empty: heartbeatMax
  std::string tz;                // the agent's TZ; empty: inherited
  std::string sendMaxBytes;             // QV_TEST_SEND_MAX_BYTES (logged in)
  std::string sendGuestMaxBytes;        // QV_TEST_SEND_GUEST_MAX_BYTES (not logged in)
  std::string sendStallMs;              // QV_TEST_SEND_STALL_MS
};

class Agent {
 public:
  Agent(const std::string& tag, AgentOptions opts);
  ~Agent();

  // Starts the agent and waits until every channel with a valid port listens.
  void Start();
  // Starts the agent and waits, in addition, until each channel's real-time
  // loop has read where it begins (after the highest alarm stored now), so
  // that alarms added afterwards are new to it. Needs a stored alarm.
  void StartPastLoopStart();
  // Starts the agent without waiting.
  void StartNoWait();
  int Port(size_t channel = 0) const { return opts_.channels.at(channel).port; }
  testsupport::Sql& Db() { return *sql_; }
  // Opens Db() anew (after the database server was restarted).
  void ReconnectDb();
  testsupport::Process& Proc() { return *proc_; }
  std::string Output() const { return proc_->Stdout() + proc_->Stderr(); }
  bool WaitForLog(const std::string& text, std::chrono::milliseconds t = 10s) const {
    return proc_->WaitForOutput(text, t);
  }
  const std::string& Dir() const { return dir_; }
  const std::string& DbName() const { return dbName_; }

  // Inserts an account with a bcrypt hash of `password`.
  void AddUser(const std::string& account, const std::string& password, const std::string& version = "2b");
  // Inserts an alarm of the NE with the given sequence number.
  void AddAlarm(long long seq, const std::string& title = "Link down", const std::string& neType = "SMF",
                const std::string& neId = "SZ_01", const std::string& eventTime = "2026-12-01 08:30:00");

 private:
  std::string dir_;
  std::string dbName_;
  AgentOptions opts_;
  std::unique_ptr<testsupport::Sql> sql_;
  std::unique_ptr<testsupport::Process> proc_;
};

// Logs a client in and returns the answer body.
std::string Login(testsupport::OmcClient& c, const std::string& user, const std::string& key,
                  const std::string& type);

// The alarmSeq of a pushed alarm's JSON body, or -1.
inline long long SeqOf(const std::string& body) {
  const std::string key = "\"alarmSeq\":";
  const auto at = body.find(key);
  return at == std::string::npos ? -1 : std::atoll(body.c_str() + at + key.size());
}

// How often what stands in text.
inline std::size_t Occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

}  // namespace e2e
