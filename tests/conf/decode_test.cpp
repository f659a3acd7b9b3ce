/*
 * Tests that conf::Decode fills a conf::Config from JSON text, driven by a table in which each
 * case either passes a check function or must fail with an exact message, plus tests for syntax
 * errors, the IdleLimit fallback and conf::Reload loading a file into the global conf::OmcConf.
 * Every table case starts from a record holding "before", 42 and one channel, so a check can tell
 * which fields a decode replaced and which it left alone. Keys match fields in any letter case,
 * the last duplicate wins, null leaves a field unchanged, and a refused text leaves the record as
 * it was. ReloadTest gives each test its own temporary directory and resets OmcConf, so no test
 * sees another's load.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "conf/conf.h"
#include "support/log_capture.h"

namespace {

// One row of the table: when error is null the decode must succeed and check runs on the result;
// otherwise check is null and the error text must match exactly.
struct Case {
  const char* name;
  const char* json;
  const char* error;  // nullptr: decodes
  void (*check)(const conf::Config&);
};

// Successful cases come first, then refusals; expectations such as "before" and 42 come from the
// record the test body fills before decoding, not from the JSON.
const Case kCases[] = {
    {"all keys exact",
     R"({"mysql":"u:p@tcp(h:1)/d","ftp_root":"var/ftp","name":"n","max_conn":5,"worker_pool_size":6,
        "heartbeat_max":180,"log_dir":"log","log_file":"a.log",
        "channel":[{"tcp_port":8001,"bind_flag":"SMF#SZ_01","province":"gd","device_code":"dev01"},
                   {"tcp_port":8002}]})",
     nullptr,
     [](const conf::Config& c) {
       EXPECT_EQ(c.Mysql, "u:p@tcp(h:1)/d");
       EXPECT_EQ(c.FTPRoot, "var/ftp");
       EXPECT_EQ(c.Name, "n");
       EXPECT_EQ(c.MaxConn, 5);
       EXPECT_EQ(c.WorkerPoolSize, 6);
       EXPECT_EQ(c.HeartbeatMax, 180);
       EXPECT_EQ(c.LogDir, "log");
       EXPECT_EQ(c.LogFile, "a.log");
       ASSERT_EQ(c.Channel.size(), 2u);
       EXPECT_EQ(c.Channel[0].TCPPort, 8001);
       EXPECT_EQ(c.Channel[0].BindFlag, "SMF#SZ_01");
       EXPECT_EQ(c.Channel[0].Province, "gd");
       EXPECT_EQ(c.Channel[0].DeviceCode, "dev01");
       EXPECT_EQ(c.Channel[1].TCPPort, 8002);
       // The second channel gives only tcp_port, so its absent keys stay at their defaults, here
       // empty text.
       EXPECT_EQ(c.Channel[1].BindFlag, "");
     }},
    {"keys in another case",
     R"({"MYSQL":"dsn","Heartbeat_Max":7,"channel":[{"Tcp_Port":9,"BIND_FLAG":"A#B"}]})", nullptr,
     [](const conf::Config& c) {
       EXPECT_EQ(c.Mysql, "dsn");
       EXPECT_EQ(c.HeartbeatMax, 7);
       ASSERT_EQ(c.Channel.size(), 1u);
       EXPECT_EQ(c.Channel[0].TCPPort, 9);
       EXPECT_EQ(c.Channel[0].BindFlag, "A#B");
     }},
    {"kelvin sign folds to k", "{\"wor\xE2\x84\xAA" "er_pool_size\":3}", nullptr,
     [](const conf::Config& c) { EXPECT_EQ(c.WorkerPoolSize, 3); }},
    {"unknown keys ignored, any type", R"({"TCPPort":"x","extra":{"a":[1,2.5]},"mysql_x":1,"mysql":"m"})",
     nullptr, [](const conf::Config& c) { EXPECT_EQ(c.Mysql, "m"); }},
    {"last duplicate wins across letter case", R"({"mysql":"a","MYSQL":"b","mysql":"c","MySql":"d"})",
     nullptr, [](const conf::Config& c) { EXPECT_EQ(c.Mysql, "d"); }},
    {"null keeps the field", R"({"mysql":null,"heartbeat_max":null,"channel":null})", nullptr,
     [](const conf::Config& c) {
       // Both values were set in the test body before decoding, and a null leaves each field as it
       // was.
       EXPECT_EQ(c.Mysql, "before");
       EXPECT_EQ(c.HeartbeatMax, 42);
       // A null list keeps the single channel pushed in the test body instead of clearing it,
       // unlike the empty list in the next case.
       EXPECT_EQ(c.Channel.size(), 1u);
     }},
    {"empty list replaces", R"({"channel":[]})", nullptr,
     [](const conf::Config& c) { EXPECT_TRUE(c.Channel.empty()); }},
    {"null element is a zero channel", R"({"channel":[null]})", nullptr,
     [](const conf::Config& c) {
       ASSERT_EQ(c.Channel.size(), 1u);
       // A null element still adds one channel, with every field at its zero value.
       EXPECT_EQ(c.Channel[0].TCPPort, 0);
     }},
    {"negative and large integers", R"({"heartbeat_max":-1,"max_conn":9223372036854775807})", nullptr,
     [](const conf::Config& c) {
       EXPECT_EQ(c.HeartbeatMax, -1);
       // INT64_MAX is accepted; one more, 9223372036854775808, is refused by a later case.
       EXPECT_EQ(c.MaxConn, 9223372036854775807);
     }},
    {"null document changes nothing", "null", nullptr,
     [](const conf::Config& c) { EXPECT_EQ(c.Mysql, "before"); }},

    {"text for an integer", R"({"heartbeat_max":"180"})",
     "json: cannot decode string into field Config.heartbeat_max of type int64", nullptr},
    {"fraction for an integer", R"({"heartbeat_max":1.5})",
     "json: cannot decode number 1.5 into field Config.heartbeat_max of type int64", nullptr},
    {"exponent for an integer", R"({"max_conn":1e3})",
     "json: cannot decode number 1e3 into field Config.max_conn of type int64", nullptr},
    {"integer beyond int64", R"({"max_conn":9223372036854775808})",
     "json: cannot decode number 9223372036854775808 into field Config.max_conn of type int64", nullptr},
    {"number for text", R"({"mysql":5})", "json: cannot decode number into field Config.mysql of type string",
     nullptr},
    {"bool for text", R"({"log_file":true})",
     "json: cannot decode bool into field Config.log_file of type string", nullptr},
    {"object for the list", R"({"channel":{"tcp_port":1}})",
     "json: cannot decode object into field Config.channel of type []ChannelConfig", nullptr},
    {"text as a list element", R"({"channel":["x"]})",
     "json: cannot decode string into field Config.channel of type ChannelConfig", nullptr},
    {"wrong type inside a channel", R"({"channel":[{"tcp_port":"8001"}]})",
     "json: cannot decode string into field ChannelConfig.channel.tcp_port of type int64", nullptr},
    {"first type error is reported, later good duplicate does not help",
     R"({"mysql":1,"heartbeat_max":"x","mysql":"ok"})",
     "json: cannot decode number into field Config.mysql of type string", nullptr},
    {"not an object", "[1]", "json: cannot decode array into value of type Config", nullptr},
};

// Empty fixture; each instance receives one kCases row through GetParam.
class DecodeTest : public ::testing::TestWithParam<Case> {};

TEST_P(DecodeTest, Decodes) {
  const Case& tc = GetParam();
  conf::Config cfg;
  cfg.Mysql = "before";
  cfg.HeartbeatMax = 42;
  // A known channel lets "channel":null be told apart from a replaced or emptied list.
  cfg.Channel.push_back(conf::ChannelConfig{1, "X#Y", "p", "d"});
  // Copy of the starting state, compared against after a refused decode.
  const conf::Config before = cfg;
  auto err = conf::Decode(tc.json, cfg);
  if (tc.error == nullptr) {
    // On an unexpected failure, the message text is printed with the assertion.
    ASSERT_TRUE(err.ok()) << err.error().Text();
    tc.check(cfg);
  } else {
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.error().Text(), tc.error);
    // Only Mysql and HeartbeatMax are compared after a refusal.
    EXPECT_EQ(cfg.Mysql, before.Mysql) << "a refused text must leave the record as it was";
    EXPECT_EQ(cfg.HeartbeatMax, before.HeartbeatMax);
  }
}

// gtest takes test names from this lambda and allows only letters, digits and '_', so every other
// character becomes '_'; for example "null keeps the field" becomes "null_keeps_the_field".
INSTANTIATE_TEST_SUITE_P(Table, DecodeTest, ::testing::ValuesIn(kCases), [](const auto& param) {
  std::string n = param.param.name;
  for (char& ch : n) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return n;
});

TEST(DecodeSyntax, MalformedTextsFail) {
  // Empty and blank text, an unclosed object, a missing value, a trailing comma, two documents and
  // a truncated literal must each fail, and each message must mention a line.
  for (const char* text : {"", "   ", "{", "{\"mysql\":}", "{\"a\":1,}", "{} {}", "nul"}) {
    conf::Config cfg;
    auto err = conf::Decode(text, cfg);
    ASSERT_FALSE(err.ok()) << "text: " << text;
    EXPECT_NE(err.error().Text().find("line"), std::string::npos) << err.error().Text();
  }
}

TEST(IdleLimit, ZeroAndNegativeMeanTenSeconds) {
  struct Limit {
    std::int64_t configured;
    std::int64_t secs;
  };
  // Zero and every negative value, down to INT64_MIN, map to 10 seconds; positive values pass
  // through unchanged, as 1 and 180 show.
  for (const Limit c : {Limit{0, 10}, Limit{180, 180}, Limit{1, 1}, Limit{-1, 10}, Limit{INT64_MIN, 10}}) {
    conf::Config cfg;
    cfg.HeartbeatMax = c.configured;
    EXPECT_EQ(cfg.IdleLimit(), std::chrono::seconds(c.secs)) << c.configured;
  }
}

class ReloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name make the directory unique, so parallel test processes and the
    // tests of this fixture never share files.
    dir_ = std::filesystem::temp_directory_path() /
           ("qv_conf_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears leftovers from an earlier run that used the same pid and test name.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    // Resets the global so a load from an earlier test cannot satisfy this one's checks.
    conf::OmcConf = conf::Config{};
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(ReloadTest, MissingFile) {
  auto err = conf::Reload((dir_ / "none.json").string());
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().Text(), "config file is not exist");
}

TEST_F(ReloadTest, DirectoryIsAReadError) {
  auto err = conf::Reload(dir_.string());
  ASSERT_FALSE(err.ok());
  // The read error names the path, here the directory itself.
  EXPECT_EQ(err.error().Text(), "read " + dir_.string() + ": is a directory");
}

TEST_F(ReloadTest, LoadsIntoGlobal) {
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before Reload reads it.
  std::ofstream(dir_ / "c.json") << R"({"mysql":"dsn","channel":[{"tcp_port":8001}]})";
  ASSERT_TRUE(conf::Reload((dir_ / "c.json").string()).ok());
  EXPECT_EQ(conf::OmcConf.Mysql, "dsn");
  ASSERT_EQ(conf::OmcConf.Channel.size(), 1u);
  EXPECT_EQ(conf::OmcConf.Channel[0].TCPPort, 8001);
}

TEST_F(ReloadTest, NegativeHeartbeatMaxGetsOneErrorLineAndStandsForZero) {
  testsupport::LogCapture log;
  std::ofstream(dir_ / "c.json") << R"({"mysql":"dsn","heartbeat_max":-5})";
  ASSERT_TRUE(conf::Reload((dir_ / "c.json").string()).ok());
  // A negative value is stored as 0, so IdleLimit falls back to 10 seconds, and exactly one error
  // line is logged.
  EXPECT_EQ(conf::OmcConf.HeartbeatMax, 0);
  EXPECT_EQ(conf::OmcConf.IdleLimit(), std::chrono::seconds(10));
  EXPECT_EQ(log.Count("[ERROR]"), 1u) << log.Text();
  EXPECT_TRUE(log.Contains("heartbeat_max -5 is negative: taken as 0, the idle limit is 10 seconds"));
}

TEST_F(ReloadTest, SampleConfigurationDecodes) {
  ASSERT_TRUE(conf::Reload(QV_SOURCE_DIR "/conf/vorl.json").ok());
  EXPECT_NE(conf::OmcConf.Mysql.find("<password>"), std::string::npos);
  EXPECT_EQ(conf::OmcConf.HeartbeatMax, 180);
  ASSERT_EQ(conf::OmcConf.Channel.size(), 1u);
  EXPECT_EQ(conf::OmcConf.Channel[0].TCPPort, 8001);
  EXPECT_EQ(conf::OmcConf.Channel[0].BindFlag, "SMF#SZ_01");
  EXPECT_EQ(conf::OmcConf.LogFile, "quelvane.log");
}

}  // namespace
