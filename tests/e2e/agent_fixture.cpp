/*
 * Runs the agent program as a child process against its own MySQL database for end-to-end tests.
 * The constructor creates a temp directory and a database named from the tag and process id.
 * StartNoWait writes the JSON config, sets test environment variables and launches the process.
 * Start then waits until each channel port listens, while StartPastLoopStart also holds the alarm
 * table locked until each loop has issued its first read. AddUser and AddAlarm seed rows, Login
 * runs the login exchange, and the destructor kills the process and drops the database.
 */
#include "e2e/agent_fixture.h"

#include <crypt.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <thread>

namespace e2e {

namespace {

// Escapes only double quotes and backslashes.
std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Hashes with bcrypt cost 4 through crypt_r, then replaces the "2b" prefix with the given version.
// For example, "2a" turns "$2b$04$..." into "$2a$04$...".
std::string BcryptHash(const std::string& password, const std::string& version) {
  static const char kAlphabet[] = "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::mt19937 rng(std::random_device{}());
  std::string salt = "$2b$04$";
  // Draws 22 characters from the 64-symbol bcrypt alphabet.
  for (int i = 0; i < 22; ++i) salt += kAlphabet[rng() % 64];
  // The last salt character only carries 2 bits; keep it canonical.
  salt.back() = '.';
  // Passing its own crypt_data makes the call reentrant.
  crypt_data data{};
  const char* h = crypt_r(password.c_str(), salt.c_str(), &data);
  std::string hash = h ? h : "";
  return "$" + version + hash.substr(3);
}

}  // namespace

Agent::Agent(const std::string& tag, AgentOptions opts) : opts_(std::move(opts)) {
  dir_ = testsupport::MakeTempDir("e2e-" + tag);
  // The process id keeps databases of parallel test processes apart.
  dbName_ = "omc_e2e_" + tag + "_" + std::to_string(::getpid());
  auto params = testsupport::DbFromEnv();
  sql_ = std::make_unique<testsupport::Sql>(params);
  sql_->CreateSchemaDb(dbName_);
}

Agent::~Agent() {
  if (proc_) {
    proc_->Signal(SIGKILL);
    proc_->Wait(5s);
    // After the kill, at most 20000 characters of output are dumped, and only when the test
    // failed.
    if (::testing::Test::HasFailure()) {
      std::fprintf(stderr, "---- agent output (%s) ----\n%s\n", dir_.c_str(), Output().substr(0, 20000).c_str());
    }
  }
  // Exceptions are swallowed because a destructor must not throw; a failed drop leaves the
  // database behind.
  try {
    sql_->Exec("DROP DATABASE IF EXISTS `" + dbName_ + "`");
  } catch (...) {
  }
}

void Agent::Start() {
  StartNoWait();
  // Waits without connecting, so that connection ids and lines stay the tests' own.
  for (const auto& ch : opts_.channels) {
    // Channels with a port outside 1 to 65535 are not waited for. Port 0 was already replaced by a
    // free port in StartNoWait.
    if (ch.port <= 0 || ch.port > 65535) continue;
    auto deadline = std::chrono::steady_clock::now() + 15s;
    while (!testsupport::PortListening(ch.port) && std::chrono::steady_clock::now() < deadline) {
      // Fails as soon as the process exits instead of waiting out the 15 seconds.
      ASSERT_TRUE(proc_->Running()) << "agent ended\n" << Output();
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(testsupport::PortListening(ch.port)) << "agent did not listen on " << ch.port << "\n" << Output();
  }
}

void Agent::StartPastLoopStart() {
  // The alarm table stays locked until every loop waits on its first read,
  // and that read must be over before the test adds alarms.
  testsupport::Sql locker(testsupport::DbFromEnv(), dbName_);
  // The lock is held from a separate connection so the agent's reads block on it.
  locker.Exec("LOCK TABLES `alarm` WRITE");
  Start();
  // An ASSERT inside Start returns only from Start, so a fatal failure must be checked here.
  if (::testing::Test::HasFatalFailure()) return;
  std::size_t loops = 0;
  // Counts the same channels Start waits for, one loop each.
  for (const auto& ch : opts_.channels) loops += ch.port > 0 && ch.port <= 65535 ? 1 : 0;
  const std::string reading = "SELECT COUNT(*) FROM information_schema.processlist WHERE db = " + sql_->Quote(dbName_) +
                              " AND info LIKE 'SELECT MAX(alarm_seq)%'";
  // One 30-second deadline covers both waiting phases.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // Each loop shows up as a blocked "SELECT MAX(alarm_seq)" query in the processlist.
  while (std::stoul(sql_->Scalar(reading)) < loops) {
    ASSERT_TRUE(proc_->Running()) << "agent ended\n" << Output();
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no loop read its start\n" << Output();
    std::this_thread::sleep_for(5ms);
  }
  locker.Exec("UNLOCK TABLES");
  // Zero such queries means every first read has finished after the unlock.
  while (sql_->Scalar(reading) != "0") {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "a loop's first read did not end\n" << Output();
    std::this_thread::sleep_for(5ms);
  }
}

void Agent::StartNoWait() {
  auto params = testsupport::DbFromEnv();
  std::string channels;
  for (auto& ch : opts_.channels) {
    // The chosen port is written back into opts_, so Start and the tests see the real port.
    if (ch.port == 0) ch.port = testsupport::FreePort();
    if (!channels.empty()) channels += ",";
    channels += "{\"tcp_port\":" + std::to_string(ch.port) + ",\"bind_flag\":" + JsonString(ch.bindFlag) +
                ",\"province\":" + JsonString(ch.province) + ",\"device_code\":" + JsonString(ch.deviceCode) + "}";
  }
  std::string conf = "{\"mysql\":" + JsonString(testsupport::Dsn(params, dbName_, opts_.dsnParams)) +
                     ",\"ftp_root\":" + JsonString(dir_ + "/ftp") + ",\"channel\":[" + channels + "]" +
                     ",\"heartbeat_max\":" +
                     (opts_.heartbeatMaxJson.empty() ? std::to_string(opts_.heartbeatMax) : opts_.heartbeatMaxJson) +
                     ",\"log_dir\":" + JsonString(dir_ + "/log") + ",\"log_file\":" + JsonString(opts_.logFile) + "}";
  std::ofstream(dir_ + "/vorl.json") << conf;

  // Each variable is either set or removed, so a value from an earlier Agent in this process does
  // not carry over.
  if (!opts_.idlePeriodMs.empty()) ::setenv("QV_TEST_IDLE_PERIOD_MS", opts_.idlePeriodMs.c_str(), 1);
  else ::unsetenv("QV_TEST_IDLE_PERIOD_MS");
  if (!opts_.realtimePauseMs.empty()) ::setenv("QV_TEST_RT_PAUSE_MS", opts_.realtimePauseMs.c_str(), 1);
  else ::unsetenv("QV_TEST_RT_PAUSE_MS");
  if (!opts_.sendMaxBytes.empty()) ::setenv("QV_TEST_SEND_MAX_BYTES", opts_.sendMaxBytes.c_str(), 1);
  else ::unsetenv("QV_TEST_SEND_MAX_BYTES");
  if (!opts_.sendGuestMaxBytes.empty()) ::setenv("QV_TEST_SEND_GUEST_MAX_BYTES", opts_.sendGuestMaxBytes.c_str(), 1);
  else ::unsetenv("QV_TEST_SEND_GUEST_MAX_BYTES");
  if (!opts_.sendStallMs.empty()) ::setenv("QV_TEST_SEND_STALL_MS", opts_.sendStallMs.c_str(), 1);
  else ::unsetenv("QV_TEST_SEND_STALL_MS");

  // The launcher entries come first, then the program path, "-c" and the config file.
  std::vector<std::string> argv = opts_.launcher;
  for (std::string a : {testsupport::ProgramPath("quelvane"), std::string("-c"), dir_ + "/vorl.json"}) {
    argv.push_back(std::move(a));
  }
  const char* tz = std::getenv("TZ");
  // The value is copied before setenv, which may invalidate the pointer getenv returned.
  const std::string savedTz = tz ? tz : "";
  // TZ changes only around the spawn, so the child inherits it and the test process gets its old
  // value back.
  if (!opts_.tz.empty()) ::setenv("TZ", opts_.tz.c_str(), 1);
  proc_ = std::make_unique<testsupport::Process>(std::move(argv), dir_);
  if (!opts_.tz.empty()) {
    if (tz) ::setenv("TZ", savedTz.c_str(), 1);
    else ::unsetenv("TZ");
  }
}

// Like the constructor's connection, this one selects no database; statements qualify tables with
// dbName_.
void Agent::ReconnectDb() { sql_ = std::make_unique<testsupport::Sql>(testsupport::DbFromEnv()); }

void Agent::AddUser(const std::string& account, const std::string& password, const std::string& version) {
  // The name column repeats the account.
  sql_->Exec("INSERT INTO `" + dbName_ + "`.`user` (account_id, name, password) VALUES (" + sql_->Quote(account) +
             "," + sql_->Quote(account) + "," + sql_->Quote(BcryptHash(password, version)) + ")");
}

void Agent::AddAlarm(long long seq, const std::string& title, const std::string& neType, const std::string& neId,
                     const std::string& eventTime) {
  // Columns other than the arguments get fixed values, and alarm_id is "A-" followed by seq.
  sql_->Exec("INSERT INTO `" + dbName_ +
             "`.`alarm` (alarm_seq, alarm_id, ne_id, alarm_code, alarm_title, event_time, alarm_type, "
             "orig_severity, pv_flag, ne_name, ne_type, object_name, object_uid, object_type, location_info, "
             "province, alarm_status, specific_problem, specific_problem_id, add_info, clear_type) VALUES (" +
             std::to_string(seq) + ",'A-" + std::to_string(seq) + "'," + sql_->Quote(neId) + ",7," +
             sql_->Quote(title) + ",'" + eventTime + "','Communication','Major','1','SZ-SMF-01'," +
             sql_->Quote(neType) + ",'obj','obj-uid','Board','rack 1','gd',1,'link','SP-9','info',0)");
}

std::string Login(testsupport::OmcClient& c, const std::string& user, const std::string& key,
                  const std::string& type) {
  // Message type 1 carries the login body, and the answer must be a type 2 frame.
  c.Send(1, "reqLoginAlarm;user=" + user + ";key=" + key + ";type=" + type);
  auto f = c.Read(10s);
  // Returns "<no answer>" when no frame arrives within 10 seconds.
  if (!f) return "<no answer>";
  EXPECT_EQ(f->type, 2);
  return f->body;
}

}  // namespace e2e
