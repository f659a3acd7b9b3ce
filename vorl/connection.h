#pragma once
// One accepted TCP connection, driven by its server's event loop.
//
// Threads:
//  - Reading, frame cutting, decoding, the idle timer and all socket
//    writes run on the connection's I/O thread (one event loop thread;
//    never blocks).
//  - The start and stop sequences, with the start and stop hooks, run on
//    the server's hook threads, never behind other connections' requests.
//    The start hook ends before the first read; the stop sequence begins
//    only once every request this connection dispatched has been handled,
//    and its hook sees the socket still open.
//  - SendMsg (any thread) packs the frame; with nothing queued it sends it
//    at once (non-blocking) from the calling thread, and appends to the
//    connection's output queue what the socket did not take; the I/O thread
//    writes the queue out. A peer that lets more than its standing's cap
//    pile up, or takes no byte for the stall limit, gets its connection
//    stopped; so does the one holding the most when the server's queued
//    output passes its bound.
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "vorl/frame_cutter.h"
#include "vorl/iface.h"
#include "vorl/out_queue.h"
#include "vorl/request.h"
#include "vorl/send_budget.h"
#include "vorl/server_core.h"

namespace vorl {

// Requests of one connection that may wait with its worker at once; at this
// many its reading pauses until one is handled. A connection's requests run
// one at a time anyway, so a longer line only makes the other connections
// of its worker wait behind it (a login costs a bcrypt check, about 50 ms:
// 8 keep a neighbour's wait under half a second, 1024 made it a minute).
// Eight, not one, so that a client pipelining cheap requests keeps its
// worker busy while the reader catches up, and a read's worth of small
// frames is handed on without a pause after each.
inline constexpr std::int64_t kMaxRequestsInFlight = 8;

class Connection final : public IConnection, public Sheddable, public std::enable_shared_from_this<Connection> {
 public:
  // The socket must belong to io. Accept thread.
  Connection(std::shared_ptr<ServerCore> core, std::shared_ptr<asio::io_context> io, asio::ip::tcp::socket socket,
             std::uint64_t id, std::string remote);
  ~Connection() override;

  std::uint64_t GetConnID() const override { return id_; }
  const std::string& GetName() const override { return core_->cfg.Name; }
  const std::string& RemoteAddrString() const override { return remote_; }

  // Never waits on the peer: appends the frame to the output queue.
  base::Status SendMsg(std::uint32_t msgID, std::string_view data) override;
  // Packs every frame and appends them to the output queue in one go.
  std::size_t SendMsgs(std::uint32_t msgID, std::span<const std::string> bodies) override;
  // Decides the stop: this connection's requests still waiting for its
  // worker are dropped unrun, frames read later are dropped too.
  void Stop() override;
  // Raises (or lowers) the cap of the output queue. Any thread.
  void SetStanding(Standing s) override;

  // For the server's send budget. Any thread.
  std::size_t Queued() const override { return out_.Charged(); }
  Standing GetStanding() const override { return standing_.load(std::memory_order_relaxed); }
  void ShedForBound(std::size_t bound) override;

  void SetProperty(const std::string& key, std::string value) override;
  base::Result<std::string> GetProperty(const std::string& key) const override;
  void RemoveProperty(const std::string& key) override;

  // Hands the start sequence to the hook threads. Once, right after accept.
  void Start();
  // Queues a received request for the worker, or parks it while the
  // worker's queue is full (reading pauses). Reading also pauses while
  // kMaxRequestsInFlight of the connection's requests are with the worker.
  // I/O thread only.
  void Dispatch(std::unique_ptr<Request> req);

  bool IsClosed() const { return closed_.load(std::memory_order_acquire); }

 private:
  // I/O thread.
  void StartIo();
  void ReadMore();
  void OnRead(const std::error_code& ec, std::size_t n);
  bool DrainFrames();
  bool HandleBytes();
  void Queue(std::unique_ptr<Request> req);
  void Resume();
  bool PauseWhileBusy();
  void Unpause();
  void ReaderExit();
  void ArmIdleTimer();
  void OnIdleTick(const std::error_code& ec);
  void BeginWriting();
  void WriteNext();
  void AwaitWritable();
  void OnWriteError(const std::error_code& ec);
  void ArmStallTimer();
  void OnStallTick(const std::error_code& ec);
  void BeginClose();
  void FinishClose();
  // Hook thread.
  void RunStartSequence();
  void RunStopSequence();
  // Any thread: hands the stop sequence to the hook threads once the stop
  // was asked for, the start sequence is done and no request of this
  // connection is left with its worker.
  void MaybeRunStop();
  void RequestDone(bool dropped);
  // I/O thread: the peer ended the stream or the read failed. Unlike Stop,
  // this decides nothing against the requests already sent: they still run.
  void StopAtEndOfStream();
  // Any thread: what a send does after its append (writer start, the
  // server-wide bound, the stop past the cap); size is the refused frame's.
  void AfterPush(OutQueue::Push pushed, std::size_t size);

  const std::shared_ptr<ServerCore> core_;
  const std::shared_ptr<asio::io_context> io_;  // outlives socket_ and the timers
  asio::ip::tcp::socket socket_;
  // The socket's descriptor, for sends from other threads: it stays open
  // until the output queue has stopped taking frames.
  const int fd_;
  asio::steady_timer idleTimer_;
  asio::steady_timer stallTimer_;
  const std::uint64_t id_;
  const std::string remote_;
  const std::size_t worker_;

  // I/O thread only.
  FrameCutter cutter_;
  std::unique_ptr<Request> pending_;  // parked request
  bool parked_ = false;
  bool paused_ = false;  // kMaxRequestsInFlight reached: reading waits
  bool readerDone_ = false;
  bool idleStopped_ = true;
  bool closing_ = false;         // the stop sequence asked for the close
  bool socketClosed_ = false;
  bool stallArmed_ = false;
  bool writableArmed_ = false;   // a wait for room in the socket is queued
  std::chrono::steady_clock::time_point lastProgress_;  // last write progress
  std::vector<asio::const_buffer> writeBufs_;           // pieces of the write being made

  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> stopDecided_{false};  // by Stop: queued requests are dropped
  std::atomic<bool> wakeOnDone_{false};   // the reader paused; the next RequestDone resumes it
  std::atomic<std::uint64_t> droppedUnrun_{0};
  std::atomic<bool> startDone_{false};
  std::atomic<bool> stopLaunched_{false};
  std::atomic<std::int64_t> inFlight_{0};  // requests dispatched, not yet handled
  std::atomic<std::int64_t> lastActivityNs_{0};  // steady clock

  std::atomic<Standing> standing_{Standing::Guest};
  OutQueue out_;
  std::atomic<bool> closed_{false};

  mutable std::mutex propMu_;  // guards props_
  std::map<std::string, std::string, std::less<>> props_;
};

}  // namespace vorl
