#pragma once
// Zips rotated log pieces on a small fixed pool of threads, oldest piece
// first, and removes this log's archives older than the keep period.
//
// Two threads: the agent is sized for two cores. At deflate level 1 one
// thread zips about 190 MB of log per CPU second, short of a busy log
// (100-470 MB/s); two on two cores double that, and a third could not run
// (bench/log).
//
// At most maxWaiting pieces wait for a thread. A piece past that bound is
// not queued: it stays on disk unzipped under its dated name (log data is
// never deleted) and is zipped by the leftover pass of the next start.
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vorl::log {

struct ArchiverOptions {
  int threads = 2;
  std::size_t maxWaiting = 4;
  int deflateLevel = 1;
  int keepDays = 31;
};

class LogArchiver {
 public:
  // logPath names the live log; its pieces and archives lie beside it.
  // report receives one text per failure (never called under the
  // archiver's lock).
  LogArchiver(std::filesystem::path logPath, ArchiverOptions opts, std::function<void(std::string_view)> report);
  // Zips what is queued, then joins the threads.
  ~LogArchiver();
  LogArchiver(const LogArchiver&) = delete;
  LogArchiver& operator=(const LogArchiver&) = delete;

  // Queues a moved-aside piece for zipping. False, and the piece is left
  // as it is, when maxWaiting pieces already wait. Any thread.
  bool Add(const std::filesystem::path& piece);

  // Pieces and temporary files that an ended process left beside the log:
  // queues the pieces (within the bound), removes stale temporaries, then
  // removes old archives. Any thread; called once, at start.
  void TakeLeftovers();

  // Blocks until nothing waits and no piece is being zipped. Any thread.
  void WaitIdle();

 private:
  void Run();
  void Zip(const std::filesystem::path& piece);
  void RemoveOldArchives();

  const std::filesystem::path logPath_;
  const ArchiverOptions opts_;
  const std::function<void(std::string_view)> report_;

  // Guards the queue, the busy count and the stop flag.
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::filesystem::path> waiting_;
  int busy_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace vorl::log
