#pragma once
// The alarm-file tasks of each connection: one runs at a time, in request
// order, and a few more may wait behind it. A client that asks for files
// faster than they are written is refused beyond that, instead of making
// the agent write without bound; the tasks of a connection that has ended
// are dropped before they start. Across the agent only a few tasks run at
// once; the others wait for a place in the order their turn came.
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace service {

struct FileTasksState;

class FileTasks {
 public:
  // One running plus four waiting: enough for a client that asks for a few
  // files in a row.
  static constexpr std::size_t kMaxPerConnection = 5;
  // Tasks running at once in the whole agent. Each holds one of the
  // database pool's 20 connections while it reads a page; the real-time
  // loops (one per channel), the delivery writers (up to 4 per pass) and
  // the logins and request handlers need the rest. Without a bound, 50
  // clients asking for large files at once took the whole pool: the
  // real-time lag grew from 2 s to 300 s and logins took up to 7 s.
  static constexpr std::size_t kMaxRunning = 4;

  using Task = std::function<void()>;
  // Whether the connection is still there; asked right before a task starts.
  using Alive = std::function<bool()>;

  // A place in a connection's line, taken before the request is answered
  // (so that a full line is refused at once) and filled by Submit. Given
  // back when dropped unused. One thread.
  class Ticket {
   public:
    Ticket(Ticket&& other) noexcept;
    Ticket& operator=(Ticket&&) = delete;
    ~Ticket();
    // Queues the task; a thread of the connection runs its tasks one after
    // the other, each once one of the agent's places is free (FIFO across
    // connections). `what` names the connection in log lines.
    void Submit(Task task, Alive alive, std::string what) &&;

   private:
    friend class FileTasks;
    Ticket(std::shared_ptr<FileTasksState> state, std::string key);
    std::shared_ptr<FileTasksState> state_;
    std::string key_;
  };

  explicit FileTasks(std::size_t maxPerConnection = kMaxPerConnection, std::size_t maxRunning = kMaxRunning);

  // A place for the connection `key` (its UID), or none while it has
  // maxPerConnection tasks running, waiting or about to be submitted. Any
  // thread.
  std::optional<Ticket> Reserve(const std::string& key);

  // Tasks of `key` running or waiting, reservations included. Any thread.
  std::size_t Pending(const std::string& key) const;

  // Tasks running now, across all connections. Any thread.
  std::size_t Running() const;

 private:
  std::shared_ptr<FileTasksState> state_;
};

// The agent's one instance. Any thread.
FileTasks& AgentFileTasks();

}  // namespace service
