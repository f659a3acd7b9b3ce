#include "service/file_tasks.h"

#include <condition_variable>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "vorl/log.h"

namespace service {

struct FileTasksState {
  struct Job {
    FileTasks::Task task;
    FileTasks::Alive alive;
    std::string what;
  };
  struct Line {
    std::size_t reserved = 0;
    bool running = false;    // a thread works through the line
    bool executing = false;  // that thread runs a task now
    std::deque<Job> jobs;
    std::size_t Size() const { return reserved + jobs.size() + (executing ? 1 : 0); }
  };

  FileTasksState(std::size_t limit, std::size_t places) : max(limit), maxRunning(places) {}

  const std::size_t max;
  const std::size_t maxRunning;
  mutable std::mutex mu;              // guards lines, turns and running
  std::condition_variable placeFree;  // with mu: turns or running changed
  std::map<std::string, Line> lines;  // by connection; erased when empty
  // Connections whose next task waits for a place, in the order their
  // turn came; only the first may take a free place.
  std::deque<std::string> turns;
  std::size_t running = 0;

  void EraseIfEmpty(std::map<std::string, Line>::iterator it) {
    if (it->second.Size() == 0) lines.erase(it);
  }

  // Gives up the waiting tasks of a connection that has ended (with the
  // one being started): one line says so.
  void Drop(const std::string& key, const std::string& what) {
    std::size_t dropped = 1;
    {
      std::lock_guard lock(mu);
      auto it = lines.find(key);
      if (it != lines.end()) {
        dropped += it->second.jobs.size();
        it->second.jobs.clear();
      }
    }
    VLOG_ERROR("{} has ended: {} alarm-file request(s) dropped before writing", what, dropped);
  }

  // Runs the tasks of one connection until its line is empty, each in one
  // of the agent's places. Holds the state alive through `self`, so that
  // it outlives any owner. The line's turn was queued by Submit.
  static void Run(std::shared_ptr<FileTasksState> self, const std::string& key) {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(self->mu);
        self->placeFree.wait(lock, [&] {
          return !self->turns.empty() && self->turns.front() == key && self->running < self->maxRunning;
        });
        self->turns.pop_front();
        auto it = self->lines.find(key);
        if (it == self->lines.end() || it->second.jobs.empty()) {
          // Cannot happen: a turn is queued only with a job waiting.
          if (it != self->lines.end()) {
            it->second.running = false;
            it->second.executing = false;
            self->EraseIfEmpty(it);
          }
          self->placeFree.notify_all();
          return;
        }
        ++self->running;
        job = std::move(it->second.jobs.front());
        it->second.jobs.pop_front();
        it->second.executing = true;
      }
      self->placeFree.notify_all();  // the next turn may take a place too
      if (job.alive && !job.alive()) {
        // The connection ended: none of its waiting tasks will start.
        self->Drop(key, job.what);
      } else {
        try {
          job.task();
        } catch (const std::exception& e) {
          VLOG_ERROR("alarm file not written: {}", e.what());
        } catch (...) {
          VLOG_ERROR("alarm file not written: unknown failure");
        }
      }
      bool more = false;
      {
        std::lock_guard lock(self->mu);
        --self->running;
        auto it = self->lines.find(key);
        if (it != self->lines.end()) {  // always: executing keeps it
          it->second.executing = false;
          more = !it->second.jobs.empty();
          if (more) {
            self->turns.push_back(key);  // the line's next task queues anew
          } else {
            it->second.running = false;
            self->EraseIfEmpty(it);
          }
        }
      }
      self->placeFree.notify_all();  // a place is free
      if (!more) return;
    }
  }
};

FileTasks::FileTasks(std::size_t maxPerConnection, std::size_t maxRunning)
    : state_(std::make_shared<FileTasksState>(maxPerConnection, maxRunning == 0 ? 1 : maxRunning)) {}

std::optional<FileTasks::Ticket> FileTasks::Reserve(const std::string& key) {
  std::lock_guard lock(state_->mu);
  auto& line = state_->lines[key];
  if (line.Size() >= state_->max) return std::nullopt;
  ++line.reserved;
  return Ticket(state_, key);
}

std::size_t FileTasks::Pending(const std::string& key) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->lines.find(key);
  return it == state_->lines.end() ? 0 : it->second.Size();
}

std::size_t FileTasks::Running() const {
  std::lock_guard lock(state_->mu);
  return state_->running;
}

FileTasks::Ticket::Ticket(std::shared_ptr<FileTasksState> state, std::string key)
    : state_(std::move(state)), key_(std::move(key)) {}

FileTasks::Ticket::Ticket(Ticket&& other) noexcept
    : state_(std::move(other.state_)), key_(std::move(other.key_)) {}

FileTasks::Ticket::~Ticket() {
  if (!state_) return;
  std::lock_guard lock(state_->mu);
  auto it = state_->lines.find(key_);
  if (it == state_->lines.end()) return;
  --it->second.reserved;
  state_->EraseIfEmpty(it);
}

void FileTasks::Ticket::Submit(Task task, Alive alive, std::string what) && {
  auto state = std::move(state_);  // the reservation turns into the job
  bool start = false;
  {
    std::lock_guard lock(state->mu);
    auto& line = state->lines[key_];
    --line.reserved;
    line.jobs.push_back({std::move(task), std::move(alive), std::move(what)});
    start = !line.running;
    line.running = true;
    if (start) state->turns.push_back(key_);  // its turn comes in request order
  }
  if (!start) return;
  try {
    std::thread(&FileTasksState::Run, state, key_).detach();
  } catch (const std::system_error& e) {
    // No thread to be had: the connection's waiting tasks are given up.
    std::size_t dropped = 0;
    {
      std::lock_guard lock(state->mu);
      auto it = state->lines.find(key_);
      if (it != state->lines.end()) {
        dropped = it->second.jobs.size();
        it->second.jobs.clear();
        it->second.running = false;
        state->EraseIfEmpty(it);
      }
      for (auto t = state->turns.begin(); t != state->turns.end(); ++t) {
        if (*t == key_) {
          state->turns.erase(t);
          break;
        }
      }
    }
    state->placeFree.notify_all();
    VLOG_ERROR("alarm file not written: no thread for {} request(s): {}", dropped, e.what());
  }
}

FileTasks& AgentFileTasks() {
  static FileTasks tasks;  // its state lives on in running threads
  return tasks;
}

}  // namespace service
