/*
 * Turns the process's arguments into an absolute configuration path, or into a usage or error text
 * with an exit status. ConfigPathFromArgs gathers the words after the program name, the working
 * directory and the executable's directory, then Parse walks the options. AbsPath and CleanPath
 * resolve the chosen path lexically, without touching the file system. Only -c takes a value; a
 * help request or an unknown or malformed flag ends parsing with status 0 or 2.
 */
#include "vorl/flags.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "vorl/log.h"

namespace vorl::flags {
namespace {

// Relative, so it resolves against the working directory, not against the executable's directory
// named in the usage text.
constexpr std::string_view kDefaultConfig = "conf/vorl.json";

// Double-quoted with backslash escapes, as the usage text shows defaults.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        // Other control bytes and DEL become two-digit hex escapes, high nibble first; byte 0x1b
        // gives \x1b.
        if (c < 0x20 || c == 0x7f) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string Usage(std::string_view argv0, const std::string& defaultPath, const std::string& exeDir) {
  std::string u = "Usage of ";
  u.append(argv0);
  u += ":\n  -c string\n    \tThe configuration file defaults to ";
  u += exeDir;
  u += "/conf/vorl.json if it is not set. (default ";
  u += Quote(defaultPath);
  u += ")\n";
  return u;
}

std::string WorkingDir() {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  return ec ? std::string(".") : p.string();
}

std::string ExeDir(const char* argv0) {
  std::error_code ec;
  // When /proc/self/exe cannot be read, argv0's directory is used; a bare program name then has an
  // empty parent, which CleanPath turns into ".".
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) exe = std::filesystem::path(argv0 ? argv0 : "");
  return CleanPath(exe.parent_path().string());
}

}  // namespace

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    i = j + 1;
    // Empty parts from repeated or trailing slashes vanish, as do "." parts.
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." cancels the previous real part; at the root it is dropped, so "/../a" gives "/a",
      // while "../../a" keeps both climbs.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);  // a relative path may climb above its start
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out.append(parts[k]);
  }
  // Only a relative path can end empty here, as "a/.." does; a rooted one is at least "/".
  return out.empty() ? "." : out;
}

std::string AbsPath(std::string_view path, const std::string& cwd) {
  // An absolute path ignores cwd and is only cleaned.
  if (!path.empty() && path.front() == '/') return CleanPath(path);
  std::string joined = cwd;
  joined += '/';
  joined.append(path);
  return CleanPath(joined);
}

Outcome Parse(const std::vector<std::string>& args, std::string_view argv0, const std::string& cwd,
              const std::string& exeDir) {
  // The usage text shows this resolved default even when -c overrides it.
  const std::string defaultPath = AbsPath(kDefaultConfig, cwd);
  std::string value(kDefaultConfig);
  auto fail = [&](std::string text) {
    return Outcome{{}, 2, std::move(text) + "\n" + Usage(argv0, defaultPath, exeDir)};
  };

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A word shorter than two characters or not starting with a dash ends parsing, so a lone "-"
    // and every word after it are left alone.
    if (arg.size() < 2 || arg[0] != '-') break;
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) break;  // "--" ends the options
      dashes = 2;
    }
    std::string name = arg.substr(dashes);
    // Rejects names starting with a third dash or with '=', such as "---c" or "-=x".
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + arg);
    bool hasValue = false;
    std::string inlineValue;
    if (auto eq = name.find('='); eq != std::string::npos) {
      hasValue = true;
      inlineValue = name.substr(eq + 1);
      name.resize(eq);
    }
    if (name == "c") {
      // The text after the first '=' is the value; "-c=" gives an empty path, which AbsPath turns
      // into cwd itself.
      if (hasValue) {
        value = inlineValue;
      } else if (i + 1 < args.size()) {
        // The next word is taken as the value even when it starts with a dash, and is skipped by
        // the loop.
        value = args[++i];
      } else {
        return fail("flag needs an argument: -" + name);
      }
      continue;
    }
    // A test. flag given its value as a separate word does not consume it; that word then ends
    // parsing as a non-option.
    if (name.starts_with("test.")) continue;
    // Help wins even with a value attached, as in -h=1.
    if (name == "h" || name == "help") return Outcome{{}, 0, Usage(argv0, defaultPath, exeDir)};
    return fail("flag provided but not defined: -" + name);
  }
  // Status -1 marks success; the last -c seen, or the default, is made absolute.
  return Outcome{AbsPath(value, cwd), -1, {}};
}

std::string ConfigPathFromArgs(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const char* argv0 = argc > 0 ? argv[0] : "";
  Outcome out = Parse(args, argv0, WorkingDir(), ExeDir(argv0));
  // Status 0 (help) or 2 (error): the text goes to standard error and the process ends here.
  if (out.exitStatus >= 0) {
    std::fputs(out.stderrText.c_str(), stderr);
    log::FlushAndExit(out.exitStatus);
  }
  return out.configPath;
}

}  // namespace vorl::flags
