#include "vorl/msg_handler.h"

#include <exception>

#include "vorl/log.h"

namespace vorl {

MsgHandler::MsgHandler(std::uint32_t workers, std::uint32_t queueLen) : queueLen_(queueLen == 0 ? 1 : queueLen) {
  const std::uint32_t n = workers == 0 ? 1 : workers;
  workers_.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) workers_.push_back(std::make_unique<Worker>());
}

MsgHandler::~MsgHandler() { Shutdown(); }

void MsgHandler::AddRouter(std::uint32_t msgID, std::shared_ptr<IRouter> router) {
  routers_[msgID] = std::move(router);
  VLOG_INFO("Add Router msgID = {}", msgID);
}

void MsgHandler::Start() {
  if (started_) return;
  started_ = true;
  for (std::size_t i = 0; i < workers_.size(); ++i) {
    workers_[i]->thread = std::thread([this, i] { Run(i); });
  }
}

void MsgHandler::Shutdown() {
  for (auto& w : workers_) {
    {
      std::lock_guard lk(w->mu);
      w->stop = true;
    }
    w->cv.notify_all();
  }
  for (auto& w : workers_) {
    if (w->thread.joinable()) w->thread.join();
  }
  for (auto& w : workers_) {
    std::lock_guard lk(w->mu);
    w->items.clear();
    w->waiters.clear();
  }
}

bool MsgHandler::TryQueue(std::size_t worker, std::unique_ptr<Request>& req, std::function<void()> onRoom) {
  Worker& w = *workers_[worker];
  {
    std::lock_guard lk(w.mu);
    if (w.stop) {  // shutting down: drop it
      req.reset();
      return true;
    }
    if (w.items.size() >= queueLen_) {
      w.waiters.push_back(std::move(onRoom));
      return false;
    }
    w.items.push_back(std::move(req));
  }
  w.cv.notify_one();
  return true;
}

void MsgHandler::DoMsgHandler(IRequest& req) {
  const std::uint32_t id = req.GetMsgID();
  auto it = routers_.find(id);
  if (it == routers_.end()) {
    VLOG_ERROR("api msgID = {} is not FOUND!", id);
    return;
  }
  IRouter& r = *it->second;
  try {
    r.PreHandle(req);
    r.Handle(req);
    r.PostHandle(req);
  } catch (const std::exception& e) {
    VLOG_ERROR("doMsgHandler panic: {}", e.what());
  } catch (...) {
    VLOG_ERROR("doMsgHandler panic: {}", "unknown exception");
  }
}

void MsgHandler::Run(std::size_t id) {
  VLOG_INFO("Worker ID = {} is started.", id);
  Worker& w = *workers_[id];
  for (;;) {
    std::unique_ptr<Request> req;  // destroyed after the router, outside the lock
    std::function<void()> wake;
    {
      std::unique_lock lk(w.mu);
      w.cv.wait(lk, [&] { return w.stop || !w.items.empty(); });
      if (w.stop) return;
      req = std::move(w.items.front());
      w.items.pop_front();
      if (w.items.size() < queueLen_ && !w.waiters.empty()) {
        wake = std::move(w.waiters.front());
        w.waiters.pop_front();
      }
    }
    if (wake) wake();
    // A connection whose stop is decided (a close request, a third failed
    // login, a send limit) gets nothing more run: its answers could not
    // change that, and a burst it left queued must not hold up the other
    // connections of this worker.
    if (req->ConnStopped()) {
      req->MarkDropped();
    } else {
      DoMsgHandler(*req);
    }
  }
}

}  // namespace vorl
