#pragma once
// Runs a program of the project as a child process for end-to-end tests,
// with its standard output and error captured in files.
#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

namespace testsupport {

class Process {
 public:
  // Starts argv[0] with the given arguments in workDir. Output goes to
  // <workDir>/stdout.txt and <workDir>/stderr.txt.
  Process(std::vector<std::string> argv, std::string workDir);
  ~Process();  // kills the child if it still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t Pid() const { return pid_; }
  void Signal(int sig);
  // Waits for the exit; returns the exit status, 128+signal when killed, or
  // -1 on time-out.
  int Wait(std::chrono::milliseconds timeout);
  bool Running();

  std::string Stdout() const;
  std::string Stderr() const;
  // Polls until the captured stdout+stderr contain `text`.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) const;

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  bool reaped_ = false;
  std::string dir_;
};

// Path of one of the project's programs (quelvane, tamsel): in the folder
// that QV_TEST_PROGRAM_DIR names when set (the Arm build's programs run by
// the native end-to-end tests), else in the build tree.
std::string ProgramPath(const std::string& name);

std::string ReadFile(const std::string& path);
// A fresh empty directory under the build tree for one test.
std::string MakeTempDir(const std::string& tag);
// A TCP port on 127.0.0.1 that was free a moment ago.
int FreePort();
// True when some socket listens on the IPv4 TCP port (from /proc/net/tcp),
// found without connecting to it.
bool PortListening(int port);

}  // namespace testsupport
