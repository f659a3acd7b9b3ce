#pragma once
// A received frame on its way to a router, and the chain of stages it
// passes: the frame decoder first, the framework's dispatch stage last.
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
    if (done_) done_();
  }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  const ConnPtr& GetConnection() const override { return conn_; }
  Message& GetMessage() override { return msg_; }
  // Sets what runs when the request is destroyed, in whichever thread
  // drops it last (its worker after the router, or the reader). Before the
  // request is queued.
  void SetDone(std::function<void()> done) { done_ = std::move(done); }

 private:
  ConnPtr conn_;
  Message msg_;
  std::function<void()> done_;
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
