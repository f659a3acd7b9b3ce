/*
 * Checks vorl::settings::Load on JSON files written into a per-process temporary directory. It
 * covers accepted files, refused files with their exact error texts, a directory given as the
 * path, and a missing file, which is logged to stderr yet still counts as success.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "vorl/settings.h"

namespace {
namespace fs = std::filesystem;

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process ID keeps test binaries that run at the same time out of each other's directory.
    dir_ = fs::temp_directory_path() / ("qv_settings_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Write(const std::string& text) {
    const fs::path p = dir_ / "vorl.json";
    // The temporary stream closes at the end of this statement, so the text is on disk before Load
    // reads it; trunc makes each write replace the last.
    std::ofstream(p, std::ios::trunc) << text;
    return p.string();
  }
  fs::path dir_;
};

TEST_F(SettingsTest, AcceptedFiles) {
  // Null, unknown keys and wrong types under keys other than the name all pass; the refused cases
  // show that a wrongly typed name fails even when spelled NAME.
  for (const char* text : {"{}", "null", R"({"name":"x"})", R"({"name":null})",
                           R"({"MaxConn":"not honoured","TCPPort":[],"mysql":1})"}) {
    EXPECT_TRUE(vorl::settings::Load(Write(text)).ok()) << text;
  }
}

TEST_F(SettingsTest, RefusedFiles) {
  struct {
    const char* text;
    const char* error;  // nullptr: any syntax error naming a line
  } cases[] = {
      {"", nullptr},
      {"{\"name\":", nullptr},
      {"[]", "json: cannot decode array into value of type Settings"},
      {"\"text\"", "json: cannot decode string into value of type Settings"},
      {R"({"name":5})", "json: cannot decode number into field Settings.Name of type string"},
      {R"({"NAME":{}})", "json: cannot decode object into field Settings.Name of type string"},
  };
  for (const auto& tc : cases) {
    auto err = vorl::settings::Load(Write(tc.text));
    ASSERT_FALSE(err.ok()) << tc.text;
    if (tc.error) {
      EXPECT_EQ(err.error().Text(), tc.error);
    } else {
      EXPECT_NE(err.error().Text().find("line 1"), std::string::npos) << err.error().Text();
    }
  }
}

TEST_F(SettingsTest, DirectoryCannotBeRead) {
  auto err = vorl::settings::Load(dir_.string());
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().Text(), "read " + dir_.string() + ": is a directory");
}

TEST_F(SettingsTest, MissingFileLogsAndPasses) {
  const std::string path = (dir_ / "none.json").string();
  ::testing::internal::CaptureStderr();
  auto err = vorl::settings::Load(path);
  const std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.ok());
  EXPECT_NE(out.find("[ERROR] vorl/settings.cpp:"), std::string::npos) << out;
  EXPECT_NE(out.find(": Config File " + path + " is not exist!!\n"), std::string::npos) << out;
}

}  // namespace
