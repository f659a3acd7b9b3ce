#pragma once
// A real server on a system-chosen loopback port with the protocol's decoder
// and packer, a recording router and a few behaviours selected by type.
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "decoder/omc_decoder.h"
#include "dpack/datapack.h"
#include "vorl/server.h"

namespace vorltest {

// Message types the test router treats specially.
inline constexpr std::uint8_t kEcho = 8;     // answers type 9 with the same body
inline constexpr std::uint8_t kThrow = 6;    // throws
inline constexpr std::uint8_t kClose = 10;   // stops the connection
inline constexpr std::uint8_t kPlain = 3;    // only recorded
inline constexpr std::uint8_t kSecret = 1;   // body never logged (as a login's), not routed

struct Handled {
  std::uint64_t connID;
  std::uint32_t msgID;
  std::string body;
  std::thread::id worker;
};

class Recorder {
 public:
  void Add(Handled h) {
    {
      std::lock_guard lk(mu_);
      all_.push_back(std::move(h));
    }
    cv_.notify_all();
  }
  bool WaitCount(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return all_.size() >= n; });
  }
  std::vector<Handled> All() {
    std::lock_guard lk(mu_);
    return all_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Handled> all_;
};

class TestRouter final : public vorl::BaseRouter {
 public:
  explicit TestRouter(std::shared_ptr<Recorder> rec) : rec_(std::move(rec)) {}
  void Handle(vorl::IRequest& req) override {
    const std::uint32_t id = req.GetMsgID();
    if (id == kThrow) throw std::runtime_error("boom");
    rec_->Add(Handled{req.GetConnection()->GetConnID(), id, std::string(req.GetData()), std::this_thread::get_id()});
    if (id == kEcho) req.GetConnection()->SendMsg(9, req.GetData());
    if (id == kClose) req.GetConnection()->Stop();
  }

 private:
  std::shared_ptr<Recorder> rec_;
};

inline vorl::Config TestConfig() {
  vorl::Config c;
  c.Name = "test-server";
  c.TCPPort = 0;
  c.MaxConn = 3000;
  c.WorkerPoolSize = 10;
  c.IOThreads = 2;
  c.SecretMsgIDs = {kSecret};
  return c;
}

struct TestServer {
  explicit TestServer(vorl::Config cfg = TestConfig(), bool start = true)
      : rec(std::make_shared<Recorder>()), server(std::make_unique<vorl::Server>(std::move(cfg))) {
    auto router = std::make_shared<TestRouter>(rec);
    for (std::uint32_t id : {kEcho, kThrow, kClose, kPlain}) server->AddRouter(id, router);
    server->SetDecoder(decoder::NewOmcDecoder(server->GetConfig().SecretMsgIDs));
    server->SetPacket(std::make_shared<dpack::DataPack>());
    if (start) Start();
  }
  void Start() {
    server->Start();
    port = server->Port();
  }
  ~TestServer() { server->Shutdown(); }

  std::shared_ptr<Recorder> rec;
  std::unique_ptr<vorl::Server> server;
  int port = 0;
};

}  // namespace vorltest
