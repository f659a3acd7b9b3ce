#pragma once
// Zips rotated log pieces on a small fixed pool of threads, oldest piece
// first, and removes this log's archives older than the keep period.
//
// Two threads: on the two cores the agent is sized for, one zipping thread
// at deflate level 1 already keeps up with the logger's own write rate
// only with little to spare, and the second lets a piece wait no longer than
// one piece's zipping time while another is zipped; more threads than cores
// would only take CPU from serving (bench/log).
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
