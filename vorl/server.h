#pragma once
// Vorl's TCP server: one listener, an event loop per I/O thread (no thread
// per connection), a pool of workers that run the routers, and the idle
// check. Set it up (hooks, routers, decoder, packer, idle check) before
// Serve/Start; the set-up calls are not synchronised with serving.
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "vorl/heartbeat.h"
#include "vorl/iface.h"
#include "vorl/server_config.h"
#include "vorl/server_core.h"

namespace vorl {

class Server {
 public:
  // Prints the banner and the settings lines on standard output; the first
  // server of the process moves the log to its file. Main thread.
  explicit Server(Config cfg);
  // Shuts down if it was started (see Shutdown).
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Set-up, before Serve/Start, one thread.
  // The hooks run on the server's hook threads (never on an event loop nor
  // on a request worker), so they may take locks and wait briefly. The
  // start hook ends before the connection's first read; the stop hook runs
  // once, after every request the connection dispatched has been handled,
  // with the socket still open (sends still work), before the close.
  void SetOnConnStart(ConnHook hook);
  void SetOnConnStop(ConnHook hook);
  void AddRouter(std::uint32_t msgID, std::shared_ptr<IRouter> router);
  void SetDecoder(std::shared_ptr<IDecoder> decoder);
  void SetPacket(std::shared_ptr<IDataPack> packer);
  // Starts the idle check of every connection: every interval, from the
  // connection's start. Registers the option's router for its message id.
  void StartHeartBeatWithOption(std::chrono::nanoseconds interval, HeartbeatOption option);
  // The idle checker (null before StartHeartBeatWithOption).
  HeartbeatChecker* GetHeartBeat();

  // Start, then wait for the interrupt, log it and return. The server keeps
  // running. Any one thread.
  void Serve();
  // Starts the workers and the listener and returns; the accept loop runs
  // on the event loops. Exits the process with status 2 if the port cannot
  // be listened on. Once. Any one thread.
  void Start();
  // Stops accepting, stops every connection (stop hooks run) and waits for
  // them, then joins the hook threads, the workers and the I/O threads. For
  // tests and tools: each connection's queued frames go out first, within
  // its send limits. Not from an I/O, hook or worker thread.
  void Shutdown();

  // Bound port once listening, else 0. Any thread.
  std::uint16_t Port() const { return port_.load(std::memory_order_acquire); }
  std::size_t ConnCount() const { return core_->conns.Len(); }
  const Config& GetConfig() const { return core_->cfg; }

 private:
  bool Listen();
  void DoAccept();
  void OnAccept(const std::error_code& ec, asio::ip::tcp::socket socket,
                const std::shared_ptr<asio::io_context>& io);
  void WaitBackoffThenAccept();

  std::shared_ptr<ServerCore> core_;

  std::vector<std::shared_ptr<asio::io_context>> ios_;
  std::vector<std::optional<asio::executor_work_guard<asio::io_context::executor_type>>> guards_;
  std::vector<std::thread> ioThreads_;
  std::size_t nextIo_ = 0;  // accept thread only

  std::optional<asio::ip::tcp::acceptor> acceptor_;  // on ios_[0]
  std::optional<asio::steady_timer> backoffTimer_;   // on ios_[0]
  std::uint64_t nextConnID_ = 0;                     // accept thread only
  std::atomic<std::uint16_t> port_{0};
  std::atomic<bool> stopping_{false};
  bool started_ = false;
  bool shutDown_ = false;
};

// Back-off of the accept loops when a server is at its connection limit or
// accept fails; one value for the whole process. Default 5 ms doubling to
// 1 s. Before the first server (tests). Any thread.
void SetAcceptBackoff(std::chrono::nanoseconds first, std::chrono::nanoseconds max);

}  // namespace vorl
