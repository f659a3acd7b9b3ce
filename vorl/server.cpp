/*
 * Starts the message workers and the I/O threads, listens, and runs an accept loop on the first
 * io_context that hands each new socket to a Connection on the I/O contexts in turn. Accept errors
 * and a full connection table delay the next accept by a back-off that doubles up to a maximum,
 * held in process-wide atomics shared by every server and reset by a successful accept. Shutdown
 * goes in order: close the acceptor on its own thread, stop the connections and wait for them,
 * join the hooks, stop the workers, then let the I/O threads finish.
 */
#include "vorl/server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <asio/post.hpp>

#include <cstdio>
#include <future>
#include <mutex>

#include "vorl/connection.h"
#include "vorl/interrupt.h"
#include "vorl/log.h"
#include "vorl/request.h"

namespace vorl {
namespace {

constexpr int kKeepAliveSecs = 15;

// In nanoseconds: the first back-off is 5 ms and the cap is 1 s.
std::atomic<std::int64_t> gBackoffFirstNs{5'000'000};
std::atomic<std::int64_t> gBackoffMaxNs{1'000'000'000};
std::atomic<std::int64_t> gBackoffNs{0};  // current, shared by every server

// Returns the back-off to sleep now: the first one when it was 0, else
// twice the previous, capped.
std::chrono::nanoseconds AdvanceBackoff() {
  std::int64_t cur = gBackoffNs.load();
  std::int64_t next;
  // With the defaults: 5, 10, 20 … 640 ms, then 1 s from there on. A failed compare_exchange
  // reloads cur, so each concurrent caller doubles the value it last saw.
  do {
    next = cur == 0 ? gBackoffFirstNs.load() : std::min(cur * 2, gBackoffMaxNs.load());
  } while (!gBackoffNs.compare_exchange_weak(cur, next));
  return std::chrono::nanoseconds(next);
}

void SetSocketOptions(int fd) {
  const int one = 1;
  const int secs = kKeepAliveSecs;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof secs);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs);
}

}  // namespace

void SetAcceptBackoff(std::chrono::nanoseconds first, std::chrono::nanoseconds max) {
  gBackoffFirstNs.store(first.count());
  gBackoffMaxNs.store(max.count());
  // Zero makes the next back-off start from the new first value.
  gBackoffNs.store(0);
}

void DispatchStage::Intercept(IChain& chain) {
  // Once taken, the chain's Proceed does nothing more, since its request is gone.
  std::unique_ptr<Request> req = static_cast<Chain&>(chain).Take();
  // An earlier stage may already have taken the request.
  if (!req) return;
  // The request's connection is the one whose reader runs this chain.
  auto* conn = static_cast<Connection*>(req->GetConnection().get());
  conn->Dispatch(std::move(req));
}

Server::Server(Config cfg) {
  static std::once_flag firstServer;
  // Only the first server built in the process moves the log to its file.
  std::call_once(firstServer, [&] { log::SwitchToFile(cfg.LogDir, cfg.LogFile); });
  PrintBanner(stdout);
  PrintSettings(cfg, stdout);
  // Computed before cfg is moved into the core.
  const EffectiveConfig eff = Effective(cfg);
  core_ = std::make_shared<ServerCore>(std::move(cfg), eff);
  InstallInterrupt();
}

Server::~Server() { Shutdown(); }

void Server::SetOnConnStart(ConnHook hook) { core_->onStart = std::move(hook); }
void Server::SetOnConnStop(ConnHook hook) { core_->onStop = std::move(hook); }

void Server::AddRouter(std::uint32_t msgID, std::shared_ptr<IRouter> router) {
  core_->handler.AddRouter(msgID, std::move(router));
}

void Server::SetDecoder(std::shared_ptr<IDecoder> decoder) { core_->decoder = std::move(decoder); }
void Server::SetPacket(std::shared_ptr<IDataPack> packer) { core_->packer = std::move(packer); }

void Server::StartHeartBeatWithOption(std::chrono::nanoseconds interval, HeartbeatOption option) {
  const std::uint32_t id = option.headBeatMsgID;
  std::shared_ptr<IRouter> router = option.router;
  core_->heartbeat = std::make_unique<HeartbeatChecker>(interval, std::move(option), core_->eff.idleLimit);
  // The router is added only when the option carries one; like AddRouter, this belongs before
  // Start, as workers read the table without a lock.
  if (router) AddRouter(id, std::move(router));
}

HeartbeatChecker* Server::GetHeartBeat() { return core_->heartbeat.get(); }

void Server::Serve() {
  Start();
  const std::string sig = WaitInterrupt();
  VLOG_INFO("[SERVE] Vorl server , name {}, Serve Interrupt, signal = {}", core_->cfg.Name, sig);
}

void Server::Start() {
  if (started_) return;
  started_ = true;
  const Config& c = core_->cfg;
  VLOG_INFO("[START] Server name: {},listener at IP: {}, Port {} is starting", c.Name, c.Host, c.TCPPort);

  // Rebuilt on each start: the decoder first when set, dispatch always last.
  core_->stages.clear();
  if (core_->decoder) core_->stages.push_back(core_->decoder.get());
  core_->stages.push_back(&core_->dispatch);
  core_->handler.Start();

  const int n = core_->eff.ioThreads;
  for (int i = 0; i < n; ++i) {
    ios_.push_back(std::make_shared<asio::io_context>(1));
    // The work guard keeps run() from returning while a context has nothing queued.
    guards_.emplace_back(asio::make_work_guard(*ios_.back()));
  }
  for (int i = 0; i < n; ++i) {
    ioThreads_.emplace_back([io = ios_[static_cast<std::size_t>(i)]] { io->run(); });
  }
  // An invalid address or port is logged and leaves the server running without accepting; a failed
  // open, bind or listen exits the process with status 2.
  if (Listen()) asio::post(*ios_[0], [this] { DoAccept(); });
}

bool Server::Listen() {
  const Config& c = core_->cfg;
  std::error_code ec;
  const asio::ip::address_v4 addr = asio::ip::make_address_v4(c.Host, ec);
  if (c.TCPPort < 0 || c.TCPPort > 65535 || ec) {
    const std::string why = ec ? fmt::format("address {}: {}", c.Host, ec.message())
                               : fmt::format("address {}: invalid port", c.TCPPort);
    VLOG_ERROR("[START] resolve tcp addr err: {}\n", why);
    return false;
  }
  const asio::ip::tcp::endpoint ep(addr, static_cast<std::uint16_t>(c.TCPPort));
  acceptor_.emplace(*ios_[0]);
  backoffTimer_.emplace(*ios_[0]);
  const char* step = "socket";
  acceptor_->open(ep.protocol(), ec);
  if (!ec) acceptor_->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) {
    step = "bind";
    acceptor_->bind(ep, ec);
  }
  if (!ec) {
    step = "listen";
    acceptor_->listen(asio::socket_base::max_listen_connections, ec);
  }
  if (ec) {
    std::fprintf(stderr, "listen tcp4 %s:%lld: %s: %s\n", c.Host.c_str(), static_cast<long long>(c.TCPPort), step,
                 ec.message().c_str());
    log::FlushAndExit(2);
  }
  // Read back from the socket, so port 0 in the settings yields the port actually bound.
  port_.store(acceptor_->local_endpoint().port(), std::memory_order_release);
  return true;
}

// ---- accept loop, on ios_[0] ----

void Server::DoAccept() {
  if (stopping_.load()) return;
  const std::int64_t maxConn = core_->eff.maxConn;
  // At the limit, no accept is started; the loop waits a back-off and checks again.
  if (static_cast<std::int64_t>(core_->conns.Len()) >= maxConn) {
    VLOG_INFO("Exceeded the maxConnNum:{}, Wait:{}", maxConn, gBackoffNs.load());
    WaitBackoffThenAccept();
    return;
  }
  // New connections go to the I/O contexts in turn.
  std::shared_ptr<asio::io_context> io = ios_[nextIo_++ % ios_.size()];
  acceptor_->async_accept(*io, [this, io](const std::error_code& ec, asio::ip::tcp::socket socket) {
    OnAccept(ec, std::move(socket), io);
  });
}

void Server::WaitBackoffThenAccept() {
  backoffTimer_->expires_after(AdvanceBackoff());
  backoffTimer_->async_wait([this](const std::error_code& ec) {
    if (!ec) DoAccept();
  });
}

void Server::OnAccept(const std::error_code& ec, asio::ip::tcp::socket socket,
                      const std::shared_ptr<asio::io_context>& io) {
  // Closing the acceptor in Shutdown ends a pending accept with operation_aborted.
  if (ec == asio::error::operation_aborted || stopping_.load()) return;
  if (ec) {
    VLOG_ERROR("Accept err: {}", ec.message());
    WaitBackoffThenAccept();
    return;
  }
  // A successful accept resets the shared back-off for every server.
  gBackoffNs.store(0);
  SetSocketOptions(socket.native_handle());
  std::error_code epErr;
  const asio::ip::tcp::endpoint peer = socket.remote_endpoint(epErr);
  std::string remote = epErr ? std::string() : fmt::format("{}:{}", peer.address().to_string(), peer.port());
  // Ids start at 1 and are unique within this server.
  const std::uint64_t id = ++nextConnID_;
  auto conn = std::make_shared<Connection>(core_, io, std::move(socket), id, std::move(remote));
  const std::size_t num = core_->conns.Add(id, conn);
  VLOG_INFO("connection add to ConnManager successfully: conn num = {}", num);
  conn->Start();
  // Arms the next accept.
  DoAccept();
}

void Server::Shutdown() {
  if (!started_ || shutDown_) return;
  shutDown_ = true;
  stopping_.store(true);
  if (acceptor_) {
    std::promise<void> done;
    // The acceptor and timer are used only on ios_[0], so they are closed there; the wait below
    // means Shutdown must not run on that context's thread.
    asio::post(*ios_[0], [this, &done] {
      std::error_code ec;
      acceptor_->close(ec);
      backoffTimer_->cancel();
      done.set_value();
    });
    done.get_future().wait();
  }
  // Connections leave the manager as they stop; WaitEmpty waits for all of them.
  for (const auto& c : core_->conns.Snapshot()) c->Stop();
  core_->conns.WaitEmpty();
  core_->hooks.join();
  // Workers stop only after every connection is gone, so no new requests reach them.
  core_->handler.Shutdown();
  // Without their guards, the contexts' run() returns once their queued work is done.
  for (auto& g : guards_) g.reset();
  for (auto& t : ioThreads_) t.join();
  ioThreads_.clear();
  // Hooks may hold connections (which hold the core): let such cycles go.
  core_->onStart = nullptr;
  core_->onStop = nullptr;
}

}  // namespace vorl
