// Connection life on a real server: sends, the stop sequence, limits, the
// idle check and the send time bound.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>

#include "server_fixture.h"
#include "support/flooder.h"
#include "support/log_capture.h"
#include "support/omc_client.h"
#include "vorl/connection.h"
#include "vorl/log.h"
#include "vorl/send_budget.h"

namespace {

using namespace std::chrono_literals;
using testsupport::OmcClient;
using testsupport::FindLine;
using vorltest::kClose;
using vorltest::kEcho;
using testsupport::LogCapture;
using vorltest::TestConfig;
using vorltest::TestServer;

// Holds the connections the start hook saw.
struct Conns {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<vorl::ConnPtr> list;
  void Add(const vorl::ConnPtr& c) {
    {
      std::lock_guard lk(mu);
      list.push_back(c);
    }
    cv.notify_all();
  }
  vorl::ConnPtr Wait(std::size_t i) {
    std::unique_lock lk(mu);
    cv.wait_for(lk, 10s, [&] { return list.size() > i; });
    return list.size() > i ? list[i] : nullptr;
  }
};

// The connections t's server starts from now on; set before t.Start().
std::shared_ptr<Conns> WatchConns(TestServer& t) {
  auto conns = std::make_shared<Conns>();
  t.server->SetOnConnStart([conns](const vorl::ConnPtr& c) { conns->Add(c); });
  return conns;
}

TEST(ConnectionSend, ConcurrentSendersNeverInterleaveFrames) {
  TestServer t(TestConfig(), false);
  auto conns = WatchConns(t);
  t.Start();
  OmcClient client;
  ASSERT_TRUE(client.Connect(t.port));
  vorl::ConnPtr conn = conns->Wait(0);
  ASSERT_TRUE(conn);

  constexpr int kThreads = 8, kPerThread = 150;
  std::vector<std::thread> senders;
  std::atomic<int> failures{0};
  for (int th = 0; th < kThreads; ++th) {
    senders.emplace_back([&, th] {
      for (int i = 0; i < kPerThread; ++i) {
        const std::string body =
            fmt::format("{}:{}:", th, i) + std::string(static_cast<std::size_t>((i * 37) % 900), static_cast<char>('a' + th));
        if (!conn->SendMsg(2, body).ok()) ++failures;
      }
    });
  }
  std::vector<int> next(kThreads, 0);
  int frames = 0;
  for (; frames < kThreads * kPerThread; ++frames) {
    auto f = client.Read(10s);
    if (!f) break;
    ASSERT_EQ(f->startSign, 0xFFFF);
    ASSERT_EQ(f->type, 2);
    const std::size_t c1 = f->body.find(':'), c2 = f->body.find(':', c1 + 1);
    ASSERT_NE(c2, std::string::npos) << f->body.substr(0, 40);
    const int th = std::stoi(f->body.substr(0, c1)), i = std::stoi(f->body.substr(c1 + 1, c2 - c1 - 1));
    ASSERT_EQ(i, next[static_cast<std::size_t>(th)]++);  // each sender's frames in its own order
    ASSERT_EQ(f->body.substr(c2 + 1),
              std::string(static_cast<std::size_t>((i * 37) % 900), static_cast<char>('a' + th)));
  }
  for (auto& s : senders) s.join();
  EXPECT_EQ(frames, kThreads * kPerThread);
  EXPECT_EQ(failures.load(), 0);
}

TEST(ConnectionLife, StopSequenceRunsOnceInOrderAndLaterSendsFail) {
  LogCapture log;
  TestServer t(TestConfig(), false);
  auto conns = std::make_shared<Conns>();
  std::promise<base::Status> hookSend;
  std::atomic<int> stops{0};
  t.server->SetOnConnStart([conns](const vorl::ConnPtr& c) {
    VLOG_INFO("test start hook {}", c->GetConnID());
    conns->Add(c);
  });
  t.server->SetOnConnStop([&](const vorl::ConnPtr& c) {
    VLOG_INFO("test stop hook {}", c->GetConnID());
    if (stops++ == 0) hookSend.set_value(c->SendMsg(9, "bye"));  // socket still open
  });
  vorl::HeartbeatOption opt;
  opt.router = std::make_shared<vorltest::TestRouter>(t.rec);
  t.server->StartHeartBeatWithOption(60s, opt);
  t.Start();

  OmcClient client;
  ASSERT_TRUE(client.Connect(t.port));
  vorl::ConnPtr conn = conns->Wait(0);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(client.Send(kClose, "please"));
  auto bye = client.Read();
  ASSERT_TRUE(bye.has_value());
  EXPECT_EQ(bye->body, "bye");
  EXPECT_TRUE(hookSend.get_future().get().ok());
  EXPECT_TRUE(client.WaitClosed(10s));
  ASSERT_TRUE(log.WaitFor("Conn Stop()...ConnID = 1\n"));
  ASSERT_TRUE(log.WaitFor("[conn Reader exit!]"));
  conn->Stop();  // again: no second sequence

  base::Status late = conn->SendMsg(9, "late");
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().Text(), "connection closed when send msg");
  EXPECT_EQ(conn->GetName(), "test-server");
  EXPECT_EQ(conn->RemoteAddrString(), client.LocalAddr());

  const auto lines = log.Lines();
  const std::vector<std::string> order = {
      "Add Router msgID = 255",
      "connection add to ConnManager successfully: conn num = 1",
      "VORL CallOnConnStart....",
      "test start hook 1",
      "[conn Reader is running]",
      "VORL CallOnConnStop....",
      "test stop hook 1",
      "heartbeat checker stop, connID=1",
      "connection Remove ConnID=1 successfully: conn num = 0",
      "Conn Stop()...ConnID = 1",
  };
  int at = 0;
  for (const auto& s : order) {
    const int found = FindLine(lines, s, at);
    ASSERT_GE(found, 0) << "missing or out of order: " << s << "\n" << log.Text();
    at = found + 1;
  }
  EXPECT_EQ(log.Count("VORL CallOnConnStop...."), 1u);
  EXPECT_EQ(stops.load(), 1);
  // The reader ends once, whether it saw the stop before its next read or
  // its pending read failed at the close.
  EXPECT_EQ(log.Count("[conn Reader exit!]"), 1u);
  EXPECT_EQ(t.server->ConnCount(), 0u);
}

// Holds its worker until released; logs each request it handled.
class GateRouter final : public vorl::BaseRouter {
 public:
  void Handle(vorl::IRequest& req) override {
    if (req.GetData() == "hold") {
      entered_.set_value();
      open_.wait();
    }
    VLOG_INFO("test handled {} on {}", req.GetData(), req.GetConnection()->GetConnID());
  }
  void WaitEntered() { enteredDone_.wait(); }
  void Release() { release_.set_value(); }

 private:
  std::promise<void> entered_;
  std::future<void> enteredDone_ = entered_.get_future();
  std::promise<void> release_;
  std::shared_future<void> open_ = release_.get_future().share();
};
constexpr std::uint8_t kGate = 20;

TEST(ConnectionLife, StartAndStopNeverWaitBehindAnotherConnectionsRequests) {
  LogCapture log;
  TestServer t(TestConfig(), false);
  auto gate = std::make_shared<GateRouter>();
  t.server->AddRouter(kGate, gate);
  auto conns = WatchConns(t);
  t.server->SetOnConnStop([](const vorl::ConnPtr& c) { VLOG_INFO("test stop hook {}", c->GetConnID()); });
  t.Start();
  std::vector<std::unique_ptr<OmcClient>> clients;
  clients.push_back(std::make_unique<OmcClient>());
  ASSERT_TRUE(clients[0]->Connect(t.port));
  ASSERT_TRUE(clients[0]->Send(kGate, "hold"));
  gate->WaitEntered();  // worker 1 is now held by connection 1
  for (int i = 1; i < 11; ++i) {
    clients.push_back(std::make_unique<OmcClient>());
    ASSERT_TRUE(clients.back()->Connect(t.port));
  }
  // Connection 11 shares worker 1: it starts and stops all the same.
  // Two hook threads start connections, so their order of arrival varies.
  ASSERT_TRUE(conns->Wait(10));
  bool started11 = false;
  for (std::size_t i = 0; i < 11; ++i) started11 = started11 || conns->Wait(i)->GetConnID() == 11u;
  EXPECT_TRUE(started11);
  clients[10]->Close();
  EXPECT_TRUE(log.WaitFor("Conn Stop()...ConnID = 11"));
  EXPECT_TRUE(log.Contains("test stop hook 11"));
  gate->Release();
  ASSERT_TRUE(log.WaitFor("test handled hold on 1"));
}

TEST(ConnectionLife, StopHookComesAfterTheConnectionsOwnDispatchedRequests) {
  LogCapture log;
  TestServer t(TestConfig(), false);
  auto gate = std::make_shared<GateRouter>();
  t.server->AddRouter(kGate, gate);
  t.server->SetOnConnStop([](const vorl::ConnPtr& c) { VLOG_INFO("test stop hook {}", c->GetConnID()); });
  t.Start();
  OmcClient client;
  ASSERT_TRUE(client.Connect(t.port));
  ASSERT_TRUE(client.Send(kGate, "hold"));
  ASSERT_TRUE(client.Send(kGate, "after"));
  gate->WaitEntered();
  ASSERT_TRUE(log.WaitFor("SendMsgToTaskQueue-->6166746572"));  // "after" is with the worker
  client.Close();
  ASSERT_TRUE(log.WaitFor("[conn Reader exit!]"));  // the stop was asked for
  EXPECT_FALSE(log.Contains("VORL CallOnConnStop...."));
  gate->Release();
  ASSERT_TRUE(log.WaitFor("Conn Stop()...ConnID = 1"));
  const auto lines = log.Lines();
  const int hold = FindLine(lines, "test handled hold on 1");
  const int after = FindLine(lines, "test handled after on 1");
  const int stop = FindLine(lines, "test stop hook 1");
  ASSERT_GE(hold, 0);
  EXPECT_GT(after, hold);
  EXPECT_GT(stop, after) << log.Text();
}

// Once a connection's stop is decided, what it left queued with its worker
// is dropped unrun: by its own close request, or by a stop asked from
// another thread (as the send limits do). One line sums the drops up.
TEST(ConnectionLife, RequestsQueuedBeforeADecidedStopAreDroppedUnrun) {
  struct Case {
    const char* name;
    bool byCloseRequest;
  };
  for (const Case c : {Case{"close request", true}, Case{"stop from another thread", false}}) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    TestServer t(TestConfig(), false);
    auto gate = std::make_shared<GateRouter>();
    t.server->AddRouter(kGate, gate);
    auto conns = WatchConns(t);
    t.server->SetOnConnStop([](const vorl::ConnPtr& conn) { VLOG_INFO("test stop hook {}", conn->GetConnID()); });
    t.Start();
    OmcClient client;
    ASSERT_TRUE(client.Connect(t.port));
    vorl::ConnPtr conn = conns->Wait(0);
    ASSERT_TRUE(conn);
    std::string burst = testsupport::EncodeFrame(kGate, "hold");
    if (c.byCloseRequest) burst += testsupport::EncodeFrame(kClose, "bye");
    for (int i = 0; i < 5; ++i) burst += testsupport::EncodeFrame(kGate, fmt::format("late{}", i));
    ASSERT_TRUE(client.SendRaw(burst));
    gate->WaitEntered();
    ASSERT_TRUE(log.WaitFor("SendMsgToTaskQueue-->6c61746534\n"));  // "late4" is with the worker
    if (!c.byCloseRequest) conn->Stop();
    gate->Release();
    ASSERT_TRUE(log.WaitFor("Conn Stop()...ConnID = 1\n"));
    EXPECT_TRUE(log.Contains("test handled hold on 1"));
    EXPECT_FALSE(log.Contains("test handled late")) << log.Text();
    EXPECT_EQ(log.Count("queued requests dropped unrun"), 1u);
    EXPECT_TRUE(log.Contains("connID=1: 5 queued requests dropped unrun after the stop"));
    const auto lines = log.Lines();
    EXPECT_LT(FindLine(lines, "queued requests dropped unrun"), FindLine(lines, "test stop hook 1"));
    EXPECT_TRUE(client.WaitClosed(10s));
  }
}

// A client that pipelines many requests has at most kMaxRequestsInFlight of
// them with its worker; another connection of that worker gets its turn
// after those, not after the whole burst. Nothing is lost or reordered.
TEST(ServerRouting, PipelinedBurstWaitsBehindItselfNotOthers) {
  LogCapture log;
  vorl::Config cfg = TestConfig();
  cfg.WorkerPoolSize = 1;
  TestServer t(cfg, false);
  auto gate = std::make_shared<GateRouter>();
  t.server->AddRouter(kGate, gate);
  t.Start();
  OmcClient a, b;
  ASSERT_TRUE(a.Connect(t.port));
  ASSERT_TRUE(b.Connect(t.port));
  std::string burst = testsupport::EncodeFrame(kGate, "hold");
  for (int i = 0; i < 200; ++i) burst += testsupport::EncodeFrame(vorltest::kPlain, fmt::format("a{}", i));
  ASSERT_TRUE(a.SendRaw(burst));
  gate->WaitEntered();
  ASSERT_TRUE(b.Send(vorltest::kPlain, "b"));
  ASSERT_TRUE(log.WaitFor("SendMsgToTaskQueue-->62\n"));  // "b" is with the worker
  gate->Release();
  ASSERT_TRUE(t.rec->WaitCount(201));
  std::vector<std::string> order;
  for (const auto& h : t.rec->All()) order.push_back(h.body);
  const auto posB = std::find(order.begin(), order.end(), "b") - order.begin();
  // "hold" took one of the connection's places.
  EXPECT_LE(posB, vorl::kMaxRequestsInFlight - 1) << "b handled after " << posB << " of a's requests";
  order.erase(order.begin() + posB);
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], fmt::format("a{}", i));
}

TEST(ConnectionLife, PropertiesStoreAndMiss) {
  TestServer t(TestConfig(), false);
  auto conns = WatchConns(t);
  t.Start();
  OmcClient client;
  ASSERT_TRUE(client.Connect(t.port));
  vorl::ConnPtr conn = conns->Wait(0);
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->GetProperty("UID").error().Text(), "no property found");
  conn->SetProperty("UID", "abc");
  EXPECT_EQ(conn->GetProperty("UID").value(), "abc");
  conn->RemoveProperty("UID");
  EXPECT_FALSE(conn->GetProperty("UID").ok());
}

TEST(ConnectionLimit, ClientBeyondTheLimitWaitsUntilOneLeaves) {
  LogCapture log;
  vorl::SetAcceptBackoff(1ms, 20ms);
  vorl::Config cfg = TestConfig();
  cfg.MaxConn = 2;
  TestServer t(cfg);
  OmcClient a, b, c;
  ASSERT_TRUE(a.Connect(t.port));
  ASSERT_TRUE(b.Connect(t.port));
  ASSERT_TRUE(log.WaitFor("connection add to ConnManager successfully: conn num = 2"));
  ASSERT_TRUE(c.Connect(t.port));  // sits in the listen queue
  ASSERT_TRUE(log.WaitFor("Exceeded the maxConnNum:2, Wait:", 3));
  EXPECT_TRUE(log.Contains("Exceeded the maxConnNum:2, Wait:0\n"));
  EXPECT_TRUE(log.Contains("Exceeded the maxConnNum:2, Wait:1000000\n"));
  EXPECT_EQ(t.server->ConnCount(), 2u);
  ASSERT_TRUE(c.Send(kEcho, "queued"));
  a.Close();
  auto reply = c.Read(10s);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->body, "queued");
  EXPECT_TRUE(log.Contains("connection Remove ConnID=1 successfully: conn num = 1"));
  vorl::SetAcceptBackoff(5ms, 1s);
}

TEST(IdleCheck, SilentPeerIsClosedByTheNotAliveAction) {
  LogCapture log;
  vorl::Config cfg = TestConfig();
  cfg.HeartbeatMax = -1;  // nobody is ever alive
  TestServer t(cfg, false);
  vorl::HeartbeatOption opt;
  opt.onRemoteNotAlive = [](const vorl::ConnPtr& c) {
    VLOG_ERROR("test not alive connID={}", c->GetConnID());
    c->Stop();
  };
  opt.router = std::make_shared<vorltest::TestRouter>(t.rec);
  t.server->StartHeartBeatWithOption(30ms, opt);
  std::atomic<int> beats{0};
  t.server->GetHeartBeat()->SetHeartbeatFunc([&](const vorl::ConnPtr&) {
    ++beats;
    return base::Status{};
  });
  t.Start();
  OmcClient client;
  ASSERT_TRUE(client.Connect(t.port));
  EXPECT_TRUE(client.WaitClosed(10s));
  ASSERT_TRUE(log.WaitFor("Conn Stop()...ConnID = 1"));
  EXPECT_TRUE(log.Contains("test not alive connID=1"));
  EXPECT_EQ(beats.load(), 0);
}

TEST(IdleCheck, TalkingPeerGetsBeatsAndStays) {
  vorl::Config cfg = TestConfig();
  cfg.HeartbeatMax = 3600;
  TestServer t(cfg, false);
  vorl::HeartbeatOption opt;
  opt.onRemoteNotAlive = [](const vorl::ConnPtr& c) { c->Stop(); };
  t.server->StartHeartBeatWithOption(10ms, opt);
  std::atomic<int> beats{0};
  t.server->GetHeartBeat()->SetHeartbeatFunc([&](const vorl::ConnPtr&) {
    ++beats;
    return base::Status{};
  });
  t.Start();
  OmcClient client;
  ASSERT_TRUE(client.Connect(t.port));
  while (beats.load() < 5) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(client.Send(kEcho, "alive"));
  auto r = client.Read();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->body, "alive");
}

// A loopback peer with a tiny receive window that reads only when told to.
class LazyPeer {
 public:
  explicit LazyPeer(int port) : fd_(testsupport::ConnectSmallWindow(port)), ok_(fd_ >= 0) {}
  ~LazyPeer() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return ok_; }
  // Fixes the server's end of this connection (found among the process's
  // descriptors) at a small send buffer, so that the kernel takes little
  // and the server's queue fills after a few frames: keeps the tests short
  // under sanitizers. False when the end was not found.
  bool ShrinkServerSide() const {
    sockaddr_in mine{}, theirs{};
    socklen_t len = sizeof mine;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&mine), &len) != 0) return false;
    len = sizeof theirs;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&theirs), &len) != 0) return false;
    for (int fd = 0; fd < 4096; ++fd) {
      sockaddr_in a{}, b{};
      socklen_t la = sizeof a, lb = sizeof b;
      if (fd == fd_ || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &la) != 0 || la != sizeof a ||
          ::getpeername(fd, reinterpret_cast<sockaddr*>(&b), &lb) != 0 || lb != sizeof b) {
        continue;
      }
      if (a.sin_port == theirs.sin_port && b.sin_port == mine.sin_port && a.sin_family == AF_INET) {
        const int small = 16 * 1024;
        return ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small) == 0;
      }
    }
    return false;
  }
  // Reads until the server closes; returns every byte.
  std::string ReadToEnd() {
    std::string all;
    char buf[65536];
    for (;;) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return all;
      all.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  bool ok_ = false;
};

// Sends frames of 8000 bytes until a send fails or `total` bytes went in.
// Returns the first failure, if any; every call returns without waiting.
base::Status SendUntil(vorl::IConnection& c, std::size_t total) {
  const std::string body(8000, 'p');
  for (std::size_t sent = 0; sent < total; sent += body.size()) {
    if (base::Status err = c.SendMsg(0, body); !err.ok()) return err;
  }
  return {};
}

TEST(ConnectionSend, PeerThatStopsReadingIsStoppedAtItsLimitWithOneErrorLine) {
  struct Case {
    const char* name;
    std::size_t maxBytes;
    std::chrono::milliseconds stall;
    std::size_t total;         // bytes the sender offers
    bool capRefuses;           // a send itself is refused (the cap); the stall
                               // may also end the sending, on a slow machine
    const char* line;          // the one error line
  };
  const Case cases[] = {
      // The close waits up to the stall limit for the peer to take the rest
      // of a frame it has begun.
      {"cap", 256 * 1024, 2s, 64 * 1024 * 1024, true,
       "send queue of connection 1 (127.0.0.1:"},
      {"stall", 64 * 1024 * 1024, 300ms, 16 * 1024 * 1024, false,
       "no send progress on connection 1 (127.0.0.1:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    vorl::Config cfg = TestConfig();
    cfg.SendQueueMaxBytes = c.maxBytes;
    cfg.SendStallLimit = c.stall;
    TestServer t(cfg, false);
    auto conns = WatchConns(t);
    t.Start();
    LazyPeer peer(t.port);
    ASSERT_TRUE(peer.ok());
    vorl::ConnPtr conn = conns->Wait(0);
    ASSERT_TRUE(conn);
    conn->SetStanding(vorl::Standing::Member);

    base::Status err = SendUntil(*conn, c.total);
    if (c.capRefuses) {
      EXPECT_FALSE(err.ok());
    }
    if (!err.ok()) {
      EXPECT_EQ(err.error().Text(), "connection closed when send msg");
    }
    ASSERT_TRUE(log.WaitFor("Conn Stop()...ConnID = 1")) << log.Text().substr(0, 3000);
    EXPECT_EQ(log.Count(c.line), 1u) << log.Text().substr(0, 3000);
    EXPECT_EQ(log.Count("[ERROR]"), 1u + log.Count("read msg head"));  // the reader's line at the close
    base::Status after = conn->SendMsg(0, "x");
    ASSERT_FALSE(after.ok());
    EXPECT_EQ(after.error().Text(), "connection closed when send msg");
    EXPECT_EQ(t.server->ConnCount(), 0u);
  }
}

TEST(ConnectionSend, BatchReachesAReadingPeerWholeAndInOrder) {
  TestServer t(TestConfig(), false);
  auto conns = WatchConns(t);
  t.Start();
  OmcClient client;
  ASSERT_TRUE(client.Connect(t.port));
  vorl::ConnPtr conn = conns->Wait(0);
  ASSERT_TRUE(conn);
  conn->SetStanding(vorl::Standing::Member);

  std::vector<std::string> bodies;
  for (int i = 0; i < 2000; ++i) {
    bodies.push_back(fmt::format("{}:", i) + std::string(static_cast<std::size_t>((i * 37) % 900), 'b'));
  }
  // Two batches, the second while the first may still be going out.
  const std::span<const std::string> all(bodies);
  EXPECT_EQ(conn->SendMsgs(0, all.first(1000)), 0u);
  EXPECT_EQ(conn->SendMsgs(0, all.subspan(1000)), 0u);
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    auto f = client.Read(10s);
    ASSERT_TRUE(f) << "frame " << i;
    ASSERT_EQ(f->type, 0);
    ASSERT_EQ(f->body, bodies[i]);
  }
}

TEST(ConnectionSend, StopAfterSendsDeliversTheQueuedFramesThenCloses) {
  LogCapture log;
  vorl::Config cfg = TestConfig();
  cfg.SendQueueMaxBytes = 64 * 1024 * 1024;
  cfg.SendStallLimit = 600s;  // the peer reads only once the stop has begun, however slow the build
  TestServer t(cfg, false);
  auto conns = WatchConns(t);
  t.server->SetOnConnStop([](const vorl::ConnPtr& c) { c->SendMsg(7, "from the stop hook"); });
  vorl::HeartbeatOption opt;
  t.server->StartHeartBeatWithOption(60s, opt);
  t.Start();
  LazyPeer peer(t.port);
  ASSERT_TRUE(peer.ok());
  vorl::ConnPtr conn = conns->Wait(0);
  ASSERT_TRUE(conn);
  conn->SetStanding(vorl::Standing::Member);

  // More than the socket buffers hold (4 MiB at most), so part of it waits
  // in the queue.
  constexpr int kFrames = 1200;
  std::string want;
  for (int i = 0; i < kFrames; ++i) {
    const std::string body = std::to_string(i) + std::string(8000, static_cast<char>('a' + i % 26));
    ASSERT_TRUE(conn->SendMsg(2, body).ok());
    want += body;
  }
  conn->Stop();
  ASSERT_TRUE(log.WaitFor("heartbeat checker stop, connID=1"));
  EXPECT_FALSE(log.Contains("Conn Stop()...ConnID = 1"));  // still writing: the socket stays open
  EXPECT_EQ(conn->SendMsg(2, "too late").error().Text(), "connection closed when send msg");

  const std::string wire = peer.ReadToEnd();  // ends when the agent closes
  std::string got;
  std::size_t at = 0;
  int frames = 0;
  while (at + 9 <= wire.size()) {
    const std::size_t len = (static_cast<std::uint8_t>(wire[at + 7]) << 8) | static_cast<std::uint8_t>(wire[at + 8]);
    ASSERT_LE(at + 9 + len, wire.size()) << "frame cut at " << frames;
    const std::string body = wire.substr(at + 9, len);
    if (frames < kFrames) {
      got += body;
    } else {
      EXPECT_EQ(body, "from the stop hook");
    }
    at += 9 + len;
    ++frames;
  }
  EXPECT_EQ(at, wire.size());
  EXPECT_EQ(frames, kFrames + 1);
  EXPECT_TRUE(got == want);
  ASSERT_TRUE(log.WaitFor("Conn Stop()...ConnID = 1"));
  EXPECT_EQ(log.Count("[ERROR]"), log.Count("read msg head"));
}

// Cuts the wire into frames (9-byte head, length in bytes 7-8); false when
// the wire ends inside a frame.
bool WholeFrames(const std::string& wire, std::size_t* frames) {
  std::size_t at = 0;
  *frames = 0;
  while (at + 9 <= wire.size()) {
    const std::size_t len = (static_cast<std::uint8_t>(wire[at + 7]) << 8) | static_cast<std::uint8_t>(wire[at + 8]);
    if (at + 9 + len > wire.size()) return false;
    at += 9 + len;
    ++*frames;
  }
  return at == wire.size();
}

// A server with one logged-in (member) connection whose peer reads nothing
// and whose server end has a small send buffer, so caps are reached fast.
struct LazyMember {
  explicit LazyMember(const vorl::Config& cfg) : t(cfg, false) {
    t.server->SetOnConnStart([c = conns](const vorl::ConnPtr& x) { c->Add(x); });
    t.Start();
    peer = std::make_unique<LazyPeer>(t.port);
    if (!peer->ok() || !(conn = conns->Wait(0))) return;
    conn->SetStanding(vorl::Standing::Member);
    ready = peer->ShrinkServerSide();
  }
  TestServer t;
  std::shared_ptr<Conns> conns = std::make_shared<Conns>();
  std::unique_ptr<LazyPeer> peer;
  vorl::ConnPtr conn;
  bool ready = false;
};

TEST(ConnectionSend, PeerCutOffAtItsCapStillGetsTheFrameItHadBegunWhole) {
  LogCapture log;
  vorl::Config cfg = TestConfig();
  cfg.SendQueueMaxBytes = 256 * 1024;
  cfg.SendStallLimit = 600s;  // the peer reads only after the cut, however slow the build
  LazyMember m(cfg);
  ASSERT_TRUE(m.ready);
  LazyPeer& peer = *m.peer;
  const vorl::ConnPtr& conn = m.conn;

  // Frames of 8009 bytes: the socket stops taking them inside one.
  ASSERT_FALSE(SendUntil(*conn, 64 * 1024 * 1024).ok());
  ASSERT_TRUE(log.WaitFor("send queue of connection 1 (127.0.0.1:"));
  const std::string wire = peer.ReadToEnd();  // ends when the agent closes
  std::size_t frames = 0;
  EXPECT_TRUE(WholeFrames(wire, &frames)) << wire.size() << " bytes";
  EXPECT_GT(frames, 0u);
  ASSERT_TRUE(log.WaitFor("Conn Stop()...ConnID = 1"));
  EXPECT_EQ(log.Count("send queue of connection 1 (127.0.0.1:"), 1u);
  EXPECT_EQ(log.Count("[ERROR]"), 1u + log.Count("read msg head"));
}

TEST(ConnectionSend, BatchCrossingTheCapStopsThePeerWithOneLine) {
  LogCapture log;
  vorl::Config cfg = TestConfig();
  cfg.SendQueueMaxBytes = 256 * 1024;
  cfg.SendStallLimit = 600s;  // only the cap may stop it, however slow the build
  LazyMember m(cfg);
  ASSERT_TRUE(m.ready);
  LazyPeer& peer = *m.peer;
  const vorl::ConnPtr& conn = m.conn;

  // Batches of 64 frames of 8000 bytes (512 KB, twice the cap) until one
  // is refused: the frames before the cap were taken, the rest failed.
  const std::vector<std::string> batch(64, std::string(8000, 'p'));
  std::size_t failed = 0;
  for (int i = 0; i < 1000 && failed == 0; ++i) failed = conn->SendMsgs(0, batch);
  ASSERT_GT(failed, 0u);
  EXPECT_EQ(conn->SendMsgs(0, batch), batch.size());
  ASSERT_TRUE(log.WaitFor("send queue of connection 1 (127.0.0.1:"));
  const std::string wire = peer.ReadToEnd();  // ends when the agent closes
  std::size_t frames = 0;
  EXPECT_TRUE(WholeFrames(wire, &frames)) << wire.size() << " bytes";
  ASSERT_TRUE(log.WaitFor("Conn Stop()...ConnID = 1"));
  EXPECT_EQ(log.Count("send queue of connection 1 (127.0.0.1:"), 1u) << log.Text().substr(0, 3000);
  EXPECT_EQ(log.Count("[ERROR]"), 1u + log.Count("read msg head"));
}

TEST(ConnectionSend, GuestHasTheSmallCapAndMemberTheLargeOne) {
  LogCapture log;
  vorl::Config cfg = TestConfig();
  cfg.SendGuestMaxBytes = 64 * 1024;
  cfg.SendQueueMaxBytes = 64 * 1024 * 1024;
  cfg.SendStallLimit = 600s;  // neither peer reads while the sends are made, however slow the build
  TestServer t(cfg, false);
  auto conns = WatchConns(t);
  t.Start();
  LazyPeer guestPeer(t.port);
  ASSERT_TRUE(guestPeer.ok());
  vorl::ConnPtr guest = conns->Wait(0);
  LazyPeer memberPeer(t.port);
  ASSERT_TRUE(memberPeer.ok());
  vorl::ConnPtr member = conns->Wait(1);
  ASSERT_TRUE(guest && member);
  member->SetStanding(vorl::Standing::Member);
  ASSERT_TRUE(guestPeer.ShrinkServerSide());
  ASSERT_TRUE(memberPeer.ShrinkServerSide());

  // Far more than the socket buffers hold and than the guest's cap.
  EXPECT_TRUE(SendUntil(*member, 1024 * 1024).ok());
  EXPECT_FALSE(SendUntil(*guest, 1024 * 1024).ok());
  ASSERT_TRUE(log.WaitFor("send queue of connection 1 (127.0.0.1:"));
  std::size_t frames = 0;
  EXPECT_TRUE(WholeFrames(guestPeer.ReadToEnd(), &frames));  // the close waits for a begun frame
  ASSERT_TRUE(log.WaitFor("Conn Stop()...ConnID = 1"));
  EXPECT_EQ(log.Count("send queue of connection 1 (127.0.0.1:"), 1u);
  EXPECT_TRUE(log.Contains("would pass its limit of 65536 bytes"));
  EXPECT_FALSE(log.Contains("connection 2 (127.0.0.1:"));
  EXPECT_TRUE(member->SendMsg(2, "still here").ok());
}

// Sends 8000-byte bodies until the connection holds at least `queued` bytes.
::testing::AssertionResult QueueUp(const vorl::ConnPtr& c, std::size_t queued) {
  auto* s = dynamic_cast<vorl::Sheddable*>(c.get());
  if (s == nullptr) return ::testing::AssertionFailure() << "not a framework connection";
  const std::string body(8000, 'q');
  for (int i = 0; s->Queued() < queued; ++i) {
    if (i > 100000) return ::testing::AssertionFailure() << "queue never grew";
    if (!c->SendMsg(0, body).ok()) return ::testing::AssertionFailure() << "send refused at " << s->Queued();
  }
  return ::testing::AssertionSuccess();
}

TEST(ConnectionSend, OverTheServersBoundTheGuestHoldingMostIsStoppedAlone) {
  LogCapture log;
  vorl::Config cfg = TestConfig();
  cfg.SendGuestMaxBytes = 64 * 1024 * 1024;  // no cap of its own in the way
  cfg.SendQueueMaxBytes = 64 * 1024 * 1024;
  cfg.SendTotalMaxBytes = 1024 * 1024;
  cfg.SendStallLimit = 600s;
  TestServer t(cfg, false);
  auto conns = WatchConns(t);
  t.Start();
  std::vector<std::unique_ptr<LazyPeer>> peers;
  std::vector<vorl::ConnPtr> c;
  for (std::size_t i = 0; i < 3; ++i) {
    peers.push_back(std::make_unique<LazyPeer>(t.port));
    ASSERT_TRUE(peers.back()->ok());
    c.push_back(conns->Wait(i));
    ASSERT_TRUE(c.back());
    ASSERT_TRUE(peers.back()->ShrinkServerSide());
  }
  // Connection 1 a member, 2 and 3 guests; the member queues the most.
  c[0]->SetStanding(vorl::Standing::Member);
  ASSERT_TRUE(QueueUp(c[1], 200 * 1024));
  ASSERT_TRUE(QueueUp(c[2], 350 * 1024));
  ASSERT_TRUE(QueueUp(c[0], 600 * 1024));  // passes the bound on the way

  ASSERT_TRUE(log.WaitFor("would pass its bound"));
  std::size_t frames = 0;
  EXPECT_TRUE(WholeFrames(peers[2]->ReadToEnd(), &frames));  // the close waits for a begun frame
  ASSERT_TRUE(log.WaitFor("Conn Stop()...ConnID = 3"));
  EXPECT_EQ(log.Count("would pass its bound of 1048576 bytes: connection 3 (127.0.0.1:"), 1u) << log.Text();
  EXPECT_EQ(log.Count("would pass its bound"), 1u);
  EXPECT_EQ(log.Count("[ERROR]"), 1u + log.Count("read msg head"));
  EXPECT_TRUE(c[0]->SendMsg(2, "member stays").ok());
  EXPECT_TRUE(c[1]->SendMsg(2, "smaller guest stays").ok());
}

TEST(IdleCheck, WithoutABeatFunctionTheOptionsMessageIsSent) {
  vorl::Config cfg = TestConfig();
  cfg.HeartbeatMax = 3600;
  TestServer t(cfg, false);
  vorl::HeartbeatOption opt;
  opt.makeMsg = [](const vorl::ConnPtr& c) { return fmt::format("ping {}", c->GetConnID()); };
  opt.headBeatMsgID = 255;
  t.server->StartHeartBeatWithOption(10ms, opt);
  t.Start();
  OmcClient client;
  ASSERT_TRUE(client.Connect(t.port));
  for (int i = 0; i < 3; ++i) {
    auto f = client.Read();
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->type, 255);
    EXPECT_EQ(f->body, "ping 1");
  }
}

// A decoder that fails on frames of type 66, the way a broken one would.
class FragileDecoder final : public vorl::IDecoder {
 public:
  vorl::LengthField GetLengthField() const override { return inner_.GetLengthField(); }
  void Intercept(vorl::IChain& chain) override {
    if (chain.Request().GetMessage().data.at(2) == 66) throw std::runtime_error("bad frame");
    inner_.Intercept(chain);
  }

 private:
  decoder::OmcDecoder inner_;
};

TEST(ConnectionLife, UnexpectedFailureWhileHandlingBytesStopsTheConnection) {
  LogCapture log;
  TestServer t(TestConfig(), false);
  t.server->SetDecoder(std::make_shared<FragileDecoder>());
  t.Start();
  OmcClient client;
  ASSERT_TRUE(client.Connect(t.port));
  ASSERT_TRUE(client.Send(kEcho, "fine"));
  ASSERT_TRUE(client.Read().has_value());
  ASSERT_TRUE(client.Send(66, "boom"));
  EXPECT_TRUE(client.WaitClosed(10s));
  ASSERT_TRUE(log.WaitFor("Conn Stop()...ConnID = 1"));
  const auto lines = log.Lines();
  const int failed = FindLine(lines, "connID=1, panic err=bad frame");
  ASSERT_GE(failed, 0);
  EXPECT_GT(FindLine(lines, "[conn Reader exit!]", failed), failed);
  EXPECT_EQ(log.Count("[conn Reader exit!]"), 1u);
}

}  // namespace
