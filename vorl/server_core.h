#pragma once
// State of one server that its connections share. Filled before Serve,
// read only afterwards (except the connection list, which has its own lock).
#include <asio/thread_pool.hpp>

#include <memory>
#include <vector>

#include "vorl/conn_manager.h"
#include "vorl/heartbeat.h"
#include "vorl/iface.h"
#include "vorl/msg_handler.h"
#include "vorl/send_budget.h"
#include "vorl/server_config.h"

namespace vorl {

// Last stage of every chain: hands the request to its connection's worker.
class DispatchStage final : public IInterceptor {
 public:
  void Intercept(IChain& chain) override;
};

// Threads that run the connections' start and stop sequences. Hooks may
// wait for a channel's lock (held across a database query), so they get
// threads of their own: never an event loop, never a request worker.
inline constexpr std::size_t kHookThreads = 2;

struct ServerCore {
  ServerCore(Config c, EffectiveConfig e)
      : cfg(std::move(c)),
        eff(e),
        budget(eff.sendTotalMaxBytes > 0 ? std::make_shared<SendBudget>(eff.sendTotalMaxBytes) : ProcessSendBudget()),
        handler(eff.workers, eff.workerQueueLen),
        hooks(kHookThreads) {}

  const Config cfg;
  const EffectiveConfig eff;
  const std::shared_ptr<SendBudget> budget;  // queued output; outlives every connection
  MsgHandler handler;
  asio::thread_pool hooks;  // joined by Server::Shutdown once no connection is left
  ConnManager conns;
  std::shared_ptr<IDecoder> decoder;
  std::shared_ptr<IDataPack> packer;
  DispatchStage dispatch;
  std::vector<IInterceptor*> stages;  // decoder (if any), then dispatch
  ConnHook onStart;
  ConnHook onStop;
  std::unique_ptr<HeartbeatChecker> heartbeat;
};

}  // namespace vorl
