#pragma once
// A received frame on its way to a router, and the chain of stages it
// passes: the frame decoder first, the framework's dispatch stage last.
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>

#include "vorl/iface.h"

namespace vorl {

class Request final : public IRequest {
 public:
  Request(ConnPtr conn, Message msg) : conn_(std::move(conn)), msg_(std::move(msg)) {}
  // Runs the done action: the request has been handled or dropped.
  ~Request() override {
    if (done_) done_(dropped_);
  }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  const ConnPtr& GetConnection() const override { return conn_; }
  Message& GetMessage() override { return msg_; }
  // Sets what runs when the request is destroyed, in whichever thread
  // drops it last (its worker after the router, or the reader); it is told
  // whether the worker dropped the request unrun. Before the request is
  // queued.
  void SetDone(std::function<void(bool dropped)> done) { done_ = std::move(done); }

  // The flag that marks the connection's stop as decided; the connection
  // owns it and conn_ keeps the connection alive. Before the request is
  // queued.
  void SetStopFlag(const std::atomic<bool>* stopped) { stopped_ = stopped; }
  // True once the connection's stop is decided: its worker then drops the
  // request without running it. Any thread.
  bool ConnStopped() const { return stopped_ != nullptr && stopped_->load(std::memory_order_acquire); }
  // The worker dropped it unrun. Worker thread.
  void MarkDropped() { dropped_ = true; }

 private:
  ConnPtr conn_;
  Message msg_;
  std::function<void(bool)> done_;
  const std::atomic<bool>* stopped_ = nullptr;
  bool dropped_ = false;
};

// Runs one request through the stages. Lives on the reader's stack; the
// last stage may take the request away with Take(). I/O thread only.
class Chain final : public IChain {
 public:
  Chain(std::span<IInterceptor* const> stages, std::unique_ptr<vorl::Request> req)
      : stages_(stages), req_(std::move(req)) {}

  IRequest& Request() override { return *req_; }
  void Proceed(IRequest&) override {
    if (next_ < stages_.size() && req_) stages_[next_++]->Intercept(*this);
  }
  // Starts at the first stage.
  void Run() { Proceed(*req_); }
  std::unique_ptr<vorl::Request> Take() { return std::move(req_); }

 private:
  std::span<IInterceptor* const> stages_;
  std::unique_ptr<vorl::Request> req_;
  std::size_t next_ = 0;
};

}  // namespace vorl
