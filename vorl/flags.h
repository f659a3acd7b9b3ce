#pragma once
// The command line shared by the programs: one option, -c, naming the
// configuration file. Parsing follows the usual single-dash flag rules:
// -c path, -c=path, --c path, --c=path; parsing stops at the first word that
// is not an option (or after "--"); the last -c wins. Options whose names
// begin with "test." are accepted and ignored (they take a value only in the
// name=value form). -h, -help, --h and --help print the usage text.
#include <string>
#include <string_view>
#include <vector>

namespace vorl::flags {

// What parsing decided: a path to use, or an end with a status and the text
// due on standard error.
struct Outcome {
  std::string configPath;  // absolute and clean; valid when exitStatus < 0
  int exitStatus = -1;
  std::string stderrText;
};

// Parses args (without the program name). argv0 names the program in the
// usage text, cwd resolves relative paths, exeDir goes into the help text.
// Pure; any thread.
Outcome Parse(const std::vector<std::string>& args, std::string_view argv0, const std::string& cwd,
              const std::string& exeDir);

// Parses the process's command line; on an error or a help request writes
// the text to standard error and ends the process (2 on an error, 0 for
// help). Returns the configuration file's absolute path. Main thread, first.
std::string ConfigPathFromArgs(int argc, char** argv);

// Lexical clean-up of a slash-separated path: repeated slashes, "." and
// ".." resolved, no trailing slash, "." for an empty result. Any thread.
std::string CleanPath(std::string_view path);

// path made absolute against cwd, then cleaned. Any thread.
std::string AbsPath(std::string_view path, const std::string& cwd);

}  // namespace vorl::flags
