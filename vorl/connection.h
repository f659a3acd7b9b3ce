#pragma once
// One accepted TCP connection, driven by its server's event loop.
//
// Threads:
//  - Reading, frame cutting, decoding and the idle timer run on the
//    connection's I/O thread (one event loop thread; never blocks).
//  - The start and stop sequences, with the start and stop hooks, run as
//    control tasks on the connection's worker (connID % workers), in queue
//    order with its requests: hooks may take the agent's locks and wait
//    without stalling any event loop, the start hook ends before the first
//    read, and the stop hook sees the socket still open.
//  - SendMsg writes the frame in the calling thread on the socket's file
//    descriptor (non-blocking send + poll) under the send lock.
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "vorl/frame_cutter.h"
#include "vorl/iface.h"
#include "vorl/request.h"
#include "vorl/server_core.h"

namespace vorl {

class Connection final : public IConnection, public std::enable_shared_from_this<Connection> {
 public:
  // The socket must belong to io. Accept thread.
  Connection(std::shared_ptr<ServerCore> core, std::shared_ptr<asio::io_context> io, asio::ip::tcp::socket socket,
             std::uint64_t id, std::string remote);
  ~Connection() override;

  std::uint64_t GetConnID() const override { return id_; }
  const std::string& GetName() const override { return core_->cfg.Name; }
  const std::string& RemoteAddrString() const override { return remote_; }

  base::Status SendMsg(std::uint32_t msgID, std::string_view data,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds::zero()) override;
  void Stop() override;

  void SetProperty(const std::string& key, std::string value) override;
  base::Result<std::string> GetProperty(const std::string& key) const override;
  void RemoveProperty(const std::string& key) override;

  // Queues the start sequence on the worker. Once, right after accept.
  void Start();
  // Queues a received request for the worker, or parks it while the
  // worker's queue is full (reading pauses). I/O thread only.
  void Dispatch(std::unique_ptr<Request> req);

  bool IsClosed() const { return closed_.load(std::memory_order_acquire); }

 private:
  // I/O thread.
  void StartIo();
  void ReadMore();
  void OnRead(const std::error_code& ec, std::size_t n);
  bool DrainFrames();
  bool HandleBytes();
  void Resume();
  void ReaderExit();
  void ArmIdleTimer();
  void OnIdleTick(const std::error_code& ec);
  void CloseOnIo();
  // Worker thread.
  void RunStartSequence();
  void RunStopSequence();

  const std::shared_ptr<ServerCore> core_;
  const std::shared_ptr<asio::io_context> io_;  // outlives socket_ and timer_
  asio::ip::tcp::socket socket_;
  asio::steady_timer idleTimer_;
  const std::uint64_t id_;
  const std::string remote_;
  const std::size_t worker_;
  const int fd_;

  // I/O thread only.
  FrameCutter cutter_;
  std::unique_ptr<Request> pending_;  // parked request
  bool parked_ = false;
  bool readerDone_ = false;
  bool idleStopped_ = true;

  std::atomic<bool> stopRequested_{false};
  std::atomic<std::int64_t> lastActivityNs_{0};  // steady clock

  std::mutex sendMu_;        // held for a whole frame write; guards fd_ use and sendBroken_
  bool sendBroken_ = false;  // a frame was cut short: no further frames
  std::atomic<bool> closed_{false};

  mutable std::mutex propMu_;  // guards props_
  std::map<std::string, std::string, std::less<>> props_;
};

}  // namespace vorl
