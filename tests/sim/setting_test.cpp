// Where the simulator's connection string and log location come from.
#include "sim/setting.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "orm/dsn.h"
#include "support/process.h"

namespace {

// Unset names give nullopt, unlike names set to an empty value. The cases depend on this
// difference.
sim::EnvLookup Env(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(DsnFromEnv, FromTheVariables) {
  const std::string tail = "/omc_db?charset=utf8mb4&parseTime=True&loc=Local";
  const struct {
    std::map<std::string, std::string> env;
    std::string dsn;  // empty: fails
  } cases[] = {
      {{{"TAMSEL_DSN", "u:p@tcp(db:1)/x"}, {"TAMSEL_DB_PASSWORD", "q"}}, "u:p@tcp(db:1)/x"},
      {{{"TAMSEL_DB_PASSWORD", "pw"}}, "root:pw@tcp(127.0.0.1:33066)" + tail},
      {{{"TAMSEL_DSN", ""}, {"TAMSEL_DB_PASSWORD", "pw"}}, "root:pw@tcp(127.0.0.1:33066)" + tail},
      {{{"TAMSEL_DB_PASSWORD", ""}}, "root:@tcp(127.0.0.1:33066)" + tail},
      {{{"TAMSEL_DB_PASSWORD", "pw"}, {"TAMSEL_DB_ADDR", "10.1.2.3:3307"}}, "root:pw@tcp(10.1.2.3:3307)" + tail},
      {{{"TAMSEL_DB_PASSWORD", "pw"}, {"TAMSEL_DB_ADDR", "dbhost"}}, "root:pw@tcp(dbhost:33066)" + tail},
      {{{"TAMSEL_DB_PASSWORD", "pw"}, {"TAMSEL_DB_ADDR", "[::1]"}}, "root:pw@tcp([::1]:33066)" + tail},
      {{{"TAMSEL_DB_PASSWORD", "pw"}, {"TAMSEL_DB_ADDR", "[::1]:5"}}, "root:pw@tcp([::1]:5)" + tail},
      {{}, ""},
      {{{"TAMSEL_DB_ADDR", "db:1"}}, ""},
  };
  for (const auto& c : cases) {
    auto dsn = sim::DsnFromEnv(Env(c.env));
    if (c.dsn.empty()) {
      ASSERT_FALSE(dsn.ok());
      EXPECT_EQ(dsn.error().Text(), "TAMSEL_DSN or TAMSEL_DB_PASSWORD is not set");
    } else {
      ASSERT_TRUE(dsn.ok()) << dsn.error().Text();
      EXPECT_EQ(*dsn, c.dsn);
    }
  }
}

// Any password survives the built string and never shows in its loggable form.
TEST(DsnFromEnv, AnyPasswordParsesBackAndStaysHidden) {
  // Passwords hold the characters that separate DSN parts. ParseDSN must still return each one
  // intact, and DsnWithoutPassword must leave it out.
  for (const std::string pw : {"plain", "a@b", "x/y:z", "p?q&r=s", "@@//::", "trailing@"}) {
    auto dsn = sim::DsnFromEnv(Env({{"TAMSEL_DB_PASSWORD", pw}}));
    ASSERT_TRUE(dsn.ok());
    auto cfg = orm::ParseDSN(*dsn);
    ASSERT_TRUE(cfg.ok()) << cfg.error().Text();
    EXPECT_EQ(cfg->password, pw);
    EXPECT_EQ(cfg->user, "root");
    EXPECT_EQ(cfg->addr, "127.0.0.1:33066");
    EXPECT_EQ(cfg->dbname, "omc_db");
    EXPECT_TRUE(cfg->parse_time);
    EXPECT_EQ(orm::DsnWithoutPassword(*dsn), "root@tcp(127.0.0.1:33066)/omc_db?charset=utf8mb4&parseTime=True&loc=Local")
        << pw;
  }
}

// Key names match whatever their letter case, but "LogFile" does not match. A later duplicate wins
// unless it is null. Values that are not strings are ignored. Bad JSON, a non-object or a missing
// file give empty fields.
TEST(ReadLogSetting, TakesTheAgentsLogKeys) {
  const std::string dir = testsupport::MakeTempDir("sim_log_setting");
  const struct {
    const char* json;
    const char* logDir;
    const char* logFile;
  } cases[] = {
      {R"({"log_dir":"/var/log/x","log_file":"tamsel.log","mysql":"ignored"})", "/var/log/x", "tamsel.log"},
      {R"({"LOG_FILE":"a.log","Log_Dir":"d"})", "d", "a.log"},
      {R"({"log_file":"a.log","log_file":"b.log"})", "", "b.log"},
      {R"({"log_file":"a.log","log_file":null})", "", "a.log"},
      {R"({"log_file":7,"log_dir":["x"]})", "", ""},
      {R"({"LogFile":"framework-name.log"})", "", ""},
      {R"({})", "", ""},
      {R"(null)", "", ""},
      {R"([1])", "", ""},
      {R"({"log_file":)", "", ""},
  };
  for (const auto& c : cases) {
    const std::string path = dir + "/vorl.json";
    // ofstream truncates, so each case reads only its own JSON.
    std::ofstream(path) << c.json;
    const sim::LogSetting s = sim::ReadLogSetting(path);
    EXPECT_EQ(s.dir, c.logDir) << c.json;
    EXPECT_EQ(s.file, c.logFile) << c.json;
  }
  const sim::LogSetting missing = sim::ReadLogSetting(dir + "/none.json");
  EXPECT_EQ(missing.dir, "");
  EXPECT_EQ(missing.file, "");
}

}  // namespace
