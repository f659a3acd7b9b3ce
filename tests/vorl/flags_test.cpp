/*
 * Tests vorl::flags::Parse, which reads a single -c option naming the configuration file and
 * reports an Outcome holding an exit status, the resolved path and any text for standard error.
 * Relative values are joined to the working directory and cleaned, and an absent -c falls back to
 * conf/vorl.json under it. Status -1 means parsing succeeded and the program goes on. Bad input
 * gives 2 with a message, and help gives 0; both are followed by the usage text in kUsage.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vorl/flags.h"

namespace {

const std::string kUsage =
    "Usage of ./prog:\n"
    "  -c string\n"
    "    \tThe configuration file defaults to /opt/bin/conf/vorl.json if it is not set. "
    "(default \"/work/dir/conf/vorl.json\")\n";

// Fixes the program name and both directories, so every expected path below is resolved against
// "/work/dir".
vorl::flags::Outcome ParseFor(std::vector<std::string> args) {
  return vorl::flags::Parse(args, "./prog", "/work/dir", "/opt/bin");
}

// "-c=" cleans to the working directory itself, and ".." steps past the root stay at "/". Parsing
// stops at the first plain word, "--" or a lone "-", so a later -c is ignored there. Dashed names
// starting with "test." are accepted without error.
TEST(FlagsParse, PathForms) {
  struct {
    std::vector<std::string> args;
    std::string path;
  } cases[] = {
      {{}, "/work/dir/conf/vorl.json"},
      {{"-c", "a/b.json"}, "/work/dir/a/b.json"},
      {{"-c=a.json"}, "/work/dir/a.json"},
      {{"--c", "a.json"}, "/work/dir/a.json"},
      {{"--c=a.json"}, "/work/dir/a.json"},
      {{"-c", "/etc//x/../y/./z.json"}, "/etc/y/z.json"},
      {{"-c", "../../../up.json"}, "/up.json"},
      {{"-c="}, "/work/dir"},
      {{"-c", "-x"}, "/work/dir/-x"},                        // a value may start with a dash
      {{"-c", "a.json", "-c", "b.json"}, "/work/dir/b.json"},  // last wins
      {{"word", "-c", "a.json"}, "/work/dir/conf/vorl.json"},  // options end at the first word
      {{"-c", "a.json", "rest", "-bogus"}, "/work/dir/a.json"},
      {{"--", "-c", "a.json"}, "/work/dir/conf/vorl.json"},
      {{"-", "-c", "a.json"}, "/work/dir/conf/vorl.json"},
      {{"-test.v", "-test.run=X", "--test.count=1", "-c", "a.json"}, "/work/dir/a.json"},
  };
  for (const auto& tc : cases) {
    auto out = ParseFor(tc.args);
    // Streams stderrText on failure, since any error message lands there.
    EXPECT_EQ(out.exitStatus, -1) << out.stderrText;
    EXPECT_EQ(out.configPath, tc.path) << (tc.args.empty() ? "" : tc.args[0]);
  }
}

// The message names the flag with one dash and drops its value, as in "--verbose=1" becoming
// "-verbose". "-c.json" is an unknown flag name, not -c with a value.
TEST(FlagsParse, Failures) {
  struct {
    std::vector<std::string> args;
    std::string first;
  } cases[] = {
      {{"-x"}, "flag provided but not defined: -x\n"},
      {{"--verbose=1"}, "flag provided but not defined: -verbose\n"},
      {{"-c.json"}, "flag provided but not defined: -c.json\n"},
      {{"-c"}, "flag needs an argument: -c\n"},
      {{"--c"}, "flag needs an argument: -c\n"},
      {{"---c"}, "bad flag syntax: ---c\n"},
      {{"-=x"}, "bad flag syntax: -=x\n"},
  };
  for (const auto& tc : cases) {
    auto out = ParseFor(tc.args);
    EXPECT_EQ(out.exitStatus, 2) << tc.args[0];
    EXPECT_EQ(out.stderrText, tc.first + kUsage);
  }
}

// Any help form ends parsing with status 0, even with an attached value, and later arguments are
// not read.
TEST(FlagsParse, Help) {
  for (const char* h : {"-h", "-help", "--h", "--help", "-help=1"}) {
    auto out = ParseFor({h, "-c", "x"});
    EXPECT_EQ(out.exitStatus, 0) << h;
    EXPECT_EQ(out.stderrText, kUsage);
  }
}

// Quotes and backslashes in the default path are escaped inside the quoted default of the usage
// text.
TEST(FlagsParse, DefaultQuotedInUsage) {
  auto out = vorl::flags::Parse({"-h"}, "p", "/a \"b\"\\c", "/e");
  EXPECT_NE(out.stderrText.find("(default \"/a \\\"b\\\"\\\\c/conf/vorl.json\")\n"), std::string::npos)
      << out.stderrText;
}

// A leading ".." survives in relative paths but is dropped at the root, and an empty result
// becomes ".".
TEST(CleanPath, Table) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "."},        {"/", "/"},         {"//a//b//", "/a/b"}, {"a/./b/.", "a/b"},
      {"a/../..", ".."}, {"/../a", "/a"},    {"a/b/../../..", ".."}, {"./", "."},
      {"../a/../b", "../b"},
  };
  for (const auto& tc : cases) EXPECT_EQ(vorl::flags::CleanPath(tc.in), tc.out) << tc.in;
}

}  // namespace
