#pragma once
// Routing table and the worker threads that run the routers. Each worker
// has a bounded queue of requests. All requests of one connection go to the
// worker connID % workers. A request whose connection's stop is decided is
// dropped by its worker without running.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "vorl/iface.h"
#include "vorl/request.h"

namespace vorl {

class MsgHandler {
 public:
  MsgHandler(std::uint32_t workers, std::uint32_t queueLen);
  ~MsgHandler();
  MsgHandler(const MsgHandler&) = delete;
  MsgHandler& operator=(const MsgHandler&) = delete;

  // Registers the router of a message id; logs "Add Router msgID = {}".
  // Before Start only (the table is read without a lock afterwards).
  void AddRouter(std::uint32_t msgID, std::shared_ptr<IRouter> router);

  // Starts the workers; each logs its start line from its own thread. Once.
  void Start();
  // Stops and joins the workers; queued work is dropped. Any thread but a worker.
  void Shutdown();

  std::size_t WorkerOf(std::uint64_t connID) const { return connID % workers_.size(); }

  // Queues a request unless the worker's queue is full. When full, the
  // request stays with the caller and onRoom runs once (on a worker thread,
  // no lock held) when a slot may be free again. Never blocks. Any thread.
  bool TryQueue(std::size_t worker, std::unique_ptr<Request>& req, std::function<void()> onRoom);

  // Runs the router of the request's id: PreHandle, Handle, PostHandle.
  // A failure inside a handler is logged, never passed on. Worker thread.
  void DoMsgHandler(IRequest& req);

 private:
  struct Worker {
    std::mutex mu;  // guards everything below
    std::condition_variable cv;
    std::deque<std::unique_ptr<Request>> items;
        std::deque<std::function<void()>> waiters;
    bool stop = false;
    std::thread thread;
  };

  void Run(std::size_t id);

  std::unordered_map<std::uint32_t, std::shared_ptr<IRouter>> routers_;
  const std::uint32_t queueLen_;
  std::vector<std::unique_ptr<Worker>> workers_;
  bool started_ = false;
};

}  // namespace vorl
