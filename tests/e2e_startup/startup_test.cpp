// Start-up failures of the agent, before it needs the database: the command
// line, the settings file and the configuration.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/sql.h"
#include "vorl/interrupt.h"

namespace {
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kAgent = testsupport::ProgramPath("quelvane");

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::MakeTempDir(std::string("startup_") +
                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }

  Outcome Start(std::vector<std::string> args) {
    args.insert(args.begin(), kAgent);
    testsupport::Process p(args, dir_);
    const int status = p.Wait(30s);
    return Outcome{status, p.Stdout(), p.Stderr()};
  }

  void WriteFile(const std::string& name, const std::string& text) { std::ofstream(dir_ + "/" + name) << text; }

  std::string Usage() const {
    return "Usage of " + kAgent + ":\n  -c string\n    \tThe configuration file defaults to " +
           fs::canonical(fs::path(kAgent)).parent_path().string() +
           "/conf/vorl.json if it is not set. (default \"" + dir_ + "/conf/vorl.json\")\n";
  }

  std::string dir_;
};

TEST_F(StartupTest, UnknownOptionAndMissingValue) {
  for (const auto& [args, first] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"-x"}, "flag provided but not defined: -x\n"},
           {{"--port=1"}, "flag provided but not defined: -port\n"},
           {{"-c"}, "flag needs an argument: -c\n"},
       }) {
    const Outcome r = Start(args);
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_EQ(r.err, first + Usage());
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(StartupTest, HelpExitsZero) {
  for (const char* h : {"-h", "--help"}) {
    const Outcome r = Start({h});
    EXPECT_EQ(r.status, 0) << h;
    EXPECT_EQ(r.err, Usage());
  }
}

TEST_F(StartupTest, MissingFileAtDefaultPath) {
  const std::string path = dir_ + "/conf/vorl.json";
  const Outcome r = Start({});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "filePath: " + path + "\n");
  const std::string notExist = ": Config File " + path + " is not exist!!\n";
  const auto first = r.err.find("[ERROR] vorl/settings.cpp:");
  ASSERT_NE(first, std::string::npos) << r.err;
  EXPECT_NE(r.err.find(notExist, first), std::string::npos) << r.err;
  const auto second = r.err.find("[ERROR] conf/conf.cpp:", first);
  ASSERT_NE(second, std::string::npos) << r.err;
  EXPECT_NE(r.err.find(notExist, second), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(": Config File config file is not exist error, \n"), std::string::npos) << r.err;
  EXPECT_TRUE(r.err.ends_with("\nconfig file is not exist\n")) << r.err;
}

TEST_F(StartupTest, UnreadableOrMalformedFileEndsBeforeLoading) {
  fs::create_directories(dir_ + "/adir");
  WriteFile("empty.json", "");
  WriteFile("bad.json", "{\"mysql\": ");
  WriteFile("list.json", "[]");
  WriteFile("name.json", "{\"name\": 1}");
  struct {
    const char* arg;
    std::string err;  // empty: any one-line syntax error
  } cases[] = {
      {"-c=adir", "read " + dir_ + "/adir: is a directory\n"},
      {"--c=empty.json", ""},
      {"-c=bad.json", ""},
      {"-c=list.json", "json: cannot decode array into value of type Settings\n"},
      {"-c=name.json", "json: cannot decode number into field Settings.Name of type string\n"},
  };
  for (const auto& tc : cases) {
    const Outcome r = Start({tc.arg});
    EXPECT_EQ(r.status, 2) << tc.arg;
    EXPECT_EQ(r.out, "") << tc.arg;  // the agent's loading never started
    if (tc.err.empty()) {
      EXPECT_NE(r.err.find("syntax error"), std::string::npos) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    } else {
      EXPECT_EQ(r.err, tc.err);
    }
  }
}

TEST_F(StartupTest, WrongTypeRefusesTheFile) {
  fs::create_directories(dir_ + "/sub");
  WriteFile("sub/c.json", R"({"name":"x","heartbeat_max":"180"})");
  const Outcome r = Start({"-c", "./sub/../sub//c.json", "ignored", "-x"});
  const std::string msg = "json: cannot decode string into field Config.heartbeat_max of type int64";
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "filePath: " + dir_ + "/sub/c.json\n");
  EXPECT_NE(r.err.find("[ERROR] conf/conf.cpp:"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(": Config File " + msg + " error, \n"), std::string::npos) << r.err;
  EXPECT_TRUE(r.err.ends_with("\n" + msg + "\n")) << r.err;
}


// A configuration file that the JSON parser refuses, and connection strings
// with a typo: the password shows in no output. A string that does not
// parse is shown as such; one that parses is shown without its password.
TEST_F(StartupTest, MalformedConfigurationNeverShowsThePassword) {
  const std::string pw = "Wv8secretPw";
  const std::string port = std::to_string(testsupport::FreePort());
  struct Case {
    std::string file;
    std::string shown;  // in the "open mysql" line; empty: the JSON parser refuses the file
  };
  const Case cases[] = {
      {"{\"mysql\":\"root:" + pw + "@tcp(127.0.0.1:" + port + ")/omc_db}", ""},
      {"{\"mysql\":\"root:" + pw + "\\q@tcp(127.0.0.1:" + port + ")/omc_db\"}", ""},
      {"{\"mysql\":\"root:" + pw + "\",\n  \"channel\": [}", ""},
      {"{\"mysql\":\"root:" + pw + ";tcp(127.0.0.1:" + port + ")/omc_db\"}", "<malformed connection string>"},
      {"{\"mysql\":\"root:" + pw + "\"}", "<malformed connection string>"},
      {"{\"mysql\":\"root:" + pw + "@tcp(127.0.0.1:" + port + ")/omc_db?parseTime=" + pw + "\"}",
       "<malformed connection string>"},
      {"{\"mysql\":\"root:" + pw + "@tcp(127.0.0.1:" + port + ")/omc_db\"}",
       "root@tcp(127.0.0.1:" + port + ")/omc_db"},
  };
  for (const auto& c : cases) {
    WriteFile("c.json", c.file);
    const Outcome r = Start({"-c", "c.json"});
    EXPECT_EQ(r.status, 2) << c.file;
    if (c.shown.empty()) {
      EXPECT_NE(r.err.find("syntax error"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("at line "), std::string::npos) << r.err;
    } else {
      EXPECT_NE(r.err.find("open mysql " + c.shown + " error, "), std::string::npos) << r.err;
    }
    EXPECT_EQ(r.out.find(pw), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find(pw), std::string::npos) << r.err;
  }
}


// With the database reachable and no channel, the agent waits for an
// interrupt: SIGINT logs the exit line and ends with 0, SIGTERM ends it
// without the line. Skipped when the local database is not running.
class WaitingTest : public StartupTest {
 protected:
  // True once the process catches SIGINT: its interrupt thread takes its
  // name only after the handler is installed. (SigCgt in /proc would not
  // do: under qemu-user the emulator catches every signal from the start.)
  static bool CatchesSigint(testsupport::Process& p) {
    const fs::path tasks = "/proc/" + std::to_string(p.Pid()) + "/task";
    for (int i = 0; i < 1000 && p.Running(); ++i) {
      std::error_code ec;
      for (const auto& task : fs::directory_iterator(tasks, ec)) {
        std::ifstream in(task.path() / "comm");
        std::string name;
        if (std::getline(in, name) && name == vorl::kInterruptThreadName) return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  void SetUp() override {
    StartupTest::SetUp();
    const auto params = testsupport::DbFromEnv();
    try {
      testsupport::Sql probe(params);
    } catch (const std::exception& e) {
      GTEST_SKIP() << "database not reachable: " << e.what();
    }
    WriteFile("c.json", "{\"mysql\":\"" + testsupport::Dsn(params, "mysql") + "\",\"channel\":[]}");
  }
};

TEST_F(WaitingTest, InterruptAndTermination) {
  for (const int sig : {SIGINT, SIGTERM}) {
    testsupport::Process p({kAgent, "-c", "c.json"}, dir_);
    ASSERT_TRUE(p.WaitForOutput("filePath: " + dir_ + "/c.json\n", 10s));
    ASSERT_TRUE(CatchesSigint(p)) << p.Stderr();
    p.Signal(sig);
    const int status = p.Wait(10s);
    if (sig == SIGINT) {
      EXPECT_EQ(status, 0);
      EXPECT_NE(p.Stderr().find("[INFO] quelvane.cpp:"), std::string::npos) << p.Stderr();
      EXPECT_TRUE(p.Stderr().ends_with(": ===exit=== interrupt\n")) << p.Stderr();
    } else {
      EXPECT_EQ(status, 128 + SIGTERM);
      EXPECT_EQ(p.Stderr().find("===exit==="), std::string::npos) << p.Stderr();
    }
  }
}

// Started under a low soft limit of open files, the agent raises it to what
// its channel needs (3000 connections and some), up to the hard limit; where
// the hard limit is lower it says so in one line.
TEST_F(WaitingTest, OpenFileLimitIsRaisedForTheChannels) {
  const std::string port = std::to_string(testsupport::FreePort());
  WriteFile("c.json", "{\"mysql\":\"" + testsupport::Dsn(testsupport::DbFromEnv(), "mysql") +
                          "\",\"channel\":[{\"tcp_port\":" + port + "}]}");
  auto limits = [](pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("Max open files")) return line;
    }
    return std::string();
  };
  struct Case {
    const char* nofile;
    std::string want;  // the limits line's figures
    bool warned;
  };
  const Case cases[] = {{"--nofile=1024:8192", "3256                 8192", false},
                        {"--nofile=1024:2048", "2048                 2048", true}};
  for (const auto& c : cases) {
    const std::string work = dir_ + "/" + std::to_string(&c - cases);  // output files of its own
    fs::create_directories(work);
    testsupport::Process p({"/usr/bin/prlimit", c.nofile, kAgent, "-c", dir_ + "/c.json"}, work);
    ASSERT_TRUE(p.WaitForOutput("Worker ID = ", 10s)) << p.Stderr();
    const std::string line = limits(p.Pid());
    p.Signal(SIGKILL);
    p.Wait(10s);
    EXPECT_NE(line.find(c.want), std::string::npos) << c.nofile << ": " << line;
    EXPECT_EQ(p.Stderr().find("open-file limit") != std::string::npos, c.warned) << p.Stderr();
  }
}

}  // namespace
