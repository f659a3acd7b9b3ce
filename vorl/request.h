#pragma once
// A received frame on its way to a router, and the chain of stages it
// passes: the frame decoder first, the framework's dispatch stage last.
#include <cstddef>
#include <memory>
#include <span>

#include "vorl/iface.h"

namespace vorl {

class Request final : public IRequest {
 public:
  Request(ConnPtr conn, Message msg) : conn_(std::move(conn)), msg_(std::move(msg)) {}
  const ConnPtr& GetConnection() const override { return conn_; }
  Message& GetMessage() override { return msg_; }

 private:
  ConnPtr conn_;
  Message msg_;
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
