/*
 * Runs a child program with its output in files and offers small helpers for temp dirs and ports.
 * The constructor forks, and the child changes into workDir, takes stdin from /dev/null, sends
 * stdout and stderr to files there, starts its own process group and execs argv[0] by path, with
 * no PATH search. Output is seen only by re-reading those files. Wait polls waitpid and caches the
 * status once the child is reaped, so Signal, Running and the destructor leave the pid alone after
 * that.
 */
#include "support/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testsupport {

std::string ProgramPath(const std::string& name) {
  const char* dir = std::getenv("QV_TEST_PROGRAM_DIR");
  return std::string(dir != nullptr && *dir != '\0' ? dir : QV_BINARY_DIR) + "/" + name;
}

Process::Process(std::vector<std::string> argv, std::string workDir) : dir_(std::move(workDir)) {
  std::vector<char*> args;
  // The pointers refer to argv's strings, which live until the constructor returns; the child has
  // its own copy of them after fork.
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  // The file names are built before the fork so the child only makes system calls.
  std::string out = dir_ + "/stdout.txt", err = dir_ + "/stderr.txt";
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Failing to enter workDir exits with 127, the same code as a failed exec, which Wait then
    // returns.
    if (::chdir(dir_.c_str()) != 0) _exit(127);
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int n = ::open("/dev/null", O_RDONLY);
    ::dup2(n, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    ::setpgid(0, 0);
    ::execv(args[0], args.data());
    _exit(127);
  }
}

Process::~Process() {
  // A child still running at destruction is killed and reaped, waiting up to 5 s.
  if (!reaped_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    Wait(std::chrono::seconds(5));
  }
}

void Process::Signal(int sig) {
  if (!reaped_) ::kill(pid_, sig);
}

int Process::Wait(std::chrono::milliseconds timeout) {
  if (reaped_) return status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      // A normal exit gives its code, and a signal gives 128 plus its number; SIGKILL (9) yields
      // 137.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    // On time-out the child stays unreaped and a later Wait can still collect it.
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A zero timeout makes one waitpid check, which also reaps a child that has already exited.
bool Process::Running() { return Wait(std::chrono::milliseconds(0)) == -1; }

std::string Process::Stdout() const { return ReadFile(dir_ + "/stdout.txt"); }
std::string Process::Stderr() const { return ReadFile(dir_ + "/stderr.txt"); }

bool Process::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Both files are read again in full on each 20 ms pass.
    if (Stdout().find(text) != std::string::npos || Stderr().find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string MakeTempDir(const std::string& tag) {
  // The process id plus a counter shared by all threads keeps names distinct; tag "x" gives
  // qv-tests/x-1234-0, then x-1234-1.
  static std::atomic<int> seq{0};
  auto base = std::filesystem::temp_directory_path() / "qv-tests";
  auto dir = base / (tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(seq++));
  // A leftover directory from an earlier process with the same pid is cleared first.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string();
}

int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the kernel to pick a port, which getsockname then reads back.
  a.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

bool PortListening(int port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream ss(line);
    std::string slot, local, remote, state;
    // The local field looks like address:port in hex, so port 8080 appears as 1F90; state 0A is
    // the listening state. Only the IPv4 table is read.
    ss >> slot >> local >> remote >> state;
    auto colon = local.find(':');
    if (colon == std::string::npos) continue;
    if (std::stoi(local.substr(colon + 1), nullptr, 16) == port && state == "0A") return true;
  }
  return false;
}

}  // namespace testsupport
