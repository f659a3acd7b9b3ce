// End-to-end tests of the server on loopback with real sockets.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <future>

#include "server_fixture.h"
#include "support/omc_client.h"
#include "vorl/interrupt.h"
#include "vorl/log.h"
#include "support/log_capture.h"

namespace {

using namespace std::chrono_literals;
using testsupport::EncodeFrame;
using testsupport::OmcClient;
using testsupport::FindLine;
using vorltest::kClose;
using vorltest::kEcho;
using vorltest::kPlain;
using vorltest::kThrow;
using testsupport::LogCapture;
using vorltest::TestConfig;
using vorltest::TestServer;

std::vector<std::string> Bodies(const std::vector<vorltest::Handled>& hs) {
  std::vector<std::string> out;
  for (const auto& h : hs) out.push_back(h.body);
  return out;
}

// The server is built and destroyed inside the stdout capture without Start, so the banner and the
// settings block come from construction alone.
TEST(ServerStartup, PrintsBannerAndSettingsLinesAsGiven) {
  vorl::Config c;
  c.Name = "omc-tcp-Server-port:8001";
  c.TCPPort = 8001;
  c.MaxConn = 3000;
  c.WorkerPoolSize = 10;
  c.LogDir = "";
  c.HeartbeatMax = 0;
  ::testing::internal::CaptureStdout();
  { vorl::Server s(c); }
  const std::string out = ::testing::internal::GetCapturedStdout();
  // Unset fields print their zero values as given, for example MaxPacketSize: 0, while the banner
  // line reports MaxPacketSize 4096, so the banner shows a value other than the raw field.
  const std::string expected =
      "[Vorl] Version: V1.0, MaxConn: 3000, MaxPacketSize: 4096\n"
      "===== Vorl Global Config =====\n"
      "Host: 0.0.0.0\nTCPPort: 8001\nWsPort: 0\nName: omc-tcp-Server-port:8001\nVersion: \n"
      "MaxPacketSize: 0\nMaxConn: 3000\nWorkerPoolSize: 10\nMaxWorkerTaskLen: 0\nMaxMsgChanLen: 0\n"
      "IOReadBuffSize: 0\nMode: \nRouterSlicesMode: false\nLogDir: \nLogFile: \nLogSaveDays: 0\n"
      "LogFileSize: 0\nLogCons: false\nLogIsolationLevel: 0\nHeartbeatMax: 0\nCertFile: \n"
      "PrivateKeyFile: \n"
      "==============================\n";
  // Checked first so the substr below is never asked to start before the beginning of the output.
  ASSERT_GE(out.size(), expected.size());
  // Only the tail is compared, so anything printed before the banner does not fail the test.
  EXPECT_EQ(out.substr(out.size() - expected.size()), expected);
  EXPECT_NE(out.find("VORL"[0]), std::string::npos);
}

// TCPPort 0 lets the system pick the port, so t.port must be positive while the start line still
// reports the configured Port 0.
TEST(ServerStartup, StartLinesAndRouterRegistration) {
  LogCapture log;
  TestServer t;
  EXPECT_GT(t.port, 0);
  // Workers log from their own threads, so their lines are waited for; a pool of 10 numbers them 0
  // to 9, and both ends are checked.
  EXPECT_TRUE(log.WaitFor("Worker ID = 9 is started."));
  EXPECT_TRUE(log.WaitFor("Worker ID = 0 is started."));
  EXPECT_TRUE(log.Contains("[START] Server name: test-server,listener at IP: 0.0.0.0, Port 0 is starting\n"));
  EXPECT_TRUE(log.Contains("Add Router msgID = 8\n"));
}

// 70000 is above the largest TCP port, 65535, so resolving the address fails, nothing listens and
// Port() stays 0, yet the worker pool still starts.
TEST(ServerStartup, PortOutOfRangeNeverListensButWorkersRun) {
  LogCapture log;
  vorl::Config c = TestConfig();
  c.TCPPort = 70000;
  TestServer t(c);
  EXPECT_EQ(t.port, 0);
  EXPECT_TRUE(log.Contains("[START] resolve tcp addr err: address 70000: invalid port\n"));
  EXPECT_TRUE(log.WaitFor("Worker ID = 5 is started."));
}

TEST(ServerStartupDeathTest, ListenOnAPortInUseExitsWithStatus2) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The first server already holds the port, so binding it again must end the process with status
  // 2 and the bind error on stderr.
  EXPECT_EXIT(
      {
        TestServer first;
        vorl::Config c = TestConfig();
        c.TCPPort = first.port;
        vorl::Server second(c);
        second.Start();
      },
      ::testing::ExitedWithCode(2), "listen tcp4 0.0.0.0:[0-9]+: bind: Address already in use");
}

TEST(ServerStartupDeathTest, ServeReturnsOnInterrupt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Port() is polled until it is non-zero so the listener is up before SIGINT is raised, and
  // std::_Exit ends the child with status 0 without running destructors, because EXPECT_EXIT needs
  // the statement itself to end the process.
  EXPECT_EXIT(
      {
        TestServer t(TestConfig(), false);
        std::thread serving([&] { t.server->Serve(); });
        while (t.server->Port() == 0) std::this_thread::sleep_for(1ms);
        ::kill(::getpid(), SIGINT);
        serving.join();
        VLOG_INFO("===exit=== {}", vorl::WaitInterrupt());
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0),
      "\\[SERVE\\] Vorl server , name test-server, Serve Interrupt, signal = interrupt(.|\n)*===exit=== interrupt");
}

// Three frames, one of them with an empty body, go out in one write and must be cut apart. A
// 3000-byte body then follows in five 700-byte-or-smaller pieces, with pauses so they tend to
// arrive in separate reads.
TEST(ServerFraming, MergedAndSplitFramesArriveWholeAndInOrder) {
  TestServer t;
  OmcClient c;
  ASSERT_TRUE(c.Connect(t.port));
  ASSERT_TRUE(c.SendRaw(EncodeFrame(kPlain, "one") + EncodeFrame(kPlain, "") + EncodeFrame(kPlain, "three")));
  const std::string split = EncodeFrame(kPlain, std::string(3000, 's'));
  for (std::size_t at = 0; at < split.size(); at += 700) {
    ASSERT_TRUE(c.SendRaw(split.substr(at, 700)));
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_TRUE(t.rec->WaitCount(4));
  EXPECT_EQ(Bodies(t.rec->All()), (std::vector<std::string>{"one", "", "three", std::string(3000, 's')}));
}

TEST(ServerFraming, HundredAnnouncedFiftySentEatsTheNextFrame) {
  TestServer t;
  OmcClient c;
  ASSERT_TRUE(c.Connect(t.port));
  // The header announces 100 body bytes, but only 59 bytes are sent; going by the expected body,
  // these are the header and 50 'a's.
  const std::string first = EncodeFrame(kPlain, std::string(100, 'a')).substr(0, 59);
  const std::string next = EncodeFrame(kPlain, std::string(60, 'n'));
  ASSERT_TRUE(c.SendRaw(first));
  ASSERT_TRUE(c.SendRaw(next));
  ASSERT_TRUE(t.rec->WaitCount(1));
  ASSERT_EQ(t.rec->All().size(), 1u);
  // The server completes the body with the first 50 bytes of next, including next's own header, so
  // that frame is swallowed.
  EXPECT_EQ(t.rec->All()[0].body, std::string(50, 'a') + next.substr(0, 50));
}

// The clients connect one at a time and each waits for its echo, so the server accepts them in
// order and gives them IDs 1 to 12, checked below as body plus one.
TEST(ServerRouting, ConnectionsGoToWorkerIdModTen) {
  TestServer t;
  std::vector<std::unique_ptr<OmcClient>> clients;
  for (int i = 0; i < 12; ++i) {
    clients.push_back(std::make_unique<OmcClient>());
    ASSERT_TRUE(clients.back()->Connect(t.port));
    ASSERT_TRUE(clients.back()->Send(kEcho, std::to_string(i)));
    ASSERT_TRUE(clients.back()->Read().has_value());  // accepted in this order
  }
  ASSERT_TRUE(t.rec->WaitCount(12));
  std::map<std::uint64_t, std::thread::id> worker;
  for (const auto& h : t.rec->All()) {
    EXPECT_EQ(h.connID, std::stoull(h.body) + 1);
    worker[h.connID] = h.worker;
  }
  // With ten workers, connections 11 and 12 share the workers of 1 and 2, while 1 to 10 each get a
  // different worker.
  EXPECT_EQ(worker[1], worker[11]);
  EXPECT_EQ(worker[2], worker[12]);
  EXPECT_NE(worker[1], worker[2]);
  std::set<std::thread::id> distinct;
  for (std::uint64_t id = 1; id <= 10; ++id) distinct.insert(worker[id]);
  EXPECT_EQ(distinct.size(), 10u);
}

// A type with no router and a handler that throws are both logged without closing the connection;
// the echo sent after them is still answered.
TEST(ServerRouting, UnknownTypeAndThrowingHandlerLeaveTheConnectionOpen) {
  LogCapture log;
  TestServer t;
  OmcClient c;
  ASSERT_TRUE(c.Connect(t.port));
  ASSERT_TRUE(c.Send(13, "nobody"));
  ASSERT_TRUE(c.Send(kThrow, "x"));
  ASSERT_TRUE(c.Send(kEcho, "still here"));
  // All three frames go in order to the one worker of this connection, so once the echo arrives
  // the two earlier frames have been dealt with and their log lines need no waiting.
  auto reply = c.Read();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->type, 9);
  EXPECT_EQ(reply->body, "still here");
  EXPECT_TRUE(log.Contains("api msgID = 13 is not FOUND!\n"));
  EXPECT_TRUE(log.Contains("doMsgHandler panic: boom\n"));
  // Type 13 is not a secret ID, so its body is logged in hex when it is queued.
  EXPECT_TRUE(log.Contains("SendMsgToTaskQueue-->" + std::string("6e6f626f6479") + "\n"));
}

// Type 1 is secret in TestConfig and has no router, so it is reported as not found, and its queue
// line carries no body at all.
TEST(ServerRouting, LoginBodyNeverReachesTheLog) {
  LogCapture log;
  TestServer t;
  OmcClient c;
  ASSERT_TRUE(c.Connect(t.port));
  ASSERT_TRUE(c.Send(1, "reqLoginAlarm;user=u;key=Pw9secret;type=msg"));
  ASSERT_TRUE(c.Send(kEcho, "after"));
  ASSERT_TRUE(c.Read().has_value());
  ASSERT_TRUE(log.WaitFor("api msgID = 1 is not FOUND!"));
  EXPECT_TRUE(log.Contains("SendMsgToTaskQueue-->\n"));
  EXPECT_FALSE(log.Contains("Pw9secret"));
  EXPECT_FALSE(log.Contains("5077397365637265"));  // its hex
}

// Hiding follows cfg.SecretMsgIDs, not a fixed type: once kPlain is listed, its body leaves the
// log but still reaches the handler.
TEST(ServerRouting, OnlyConfiguredMessageIdsHaveTheirBodiesHidden) {
  LogCapture log;
  vorl::Config cfg = TestConfig();
  cfg.SecretMsgIDs = {kPlain};  // a routed type hidden, the login type shown
  TestServer t(cfg);
  OmcClient c;
  ASSERT_TRUE(c.Connect(t.port));
  ASSERT_TRUE(c.Send(kPlain, "Hx7hidden"));
  ASSERT_TRUE(c.Send(1, "Sh4shown"));
  ASSERT_TRUE(c.Send(kEcho, "after"));
  ASSERT_TRUE(c.Read().has_value());
  ASSERT_TRUE(t.rec->WaitCount(2));
  ASSERT_TRUE(log.WaitFor("api msgID = 1 is not FOUND!"));
  EXPECT_EQ(Bodies(t.rec->All()), (std::vector<std::string>{"Hx7hidden", "after"}));  // hidden only from the log
  EXPECT_TRUE(log.Contains("SendMsgToTaskQueue-->\n"));
  EXPECT_FALSE(log.Contains("Hx7hidden"));
  EXPECT_FALSE(log.Contains("487837686964"));  // "Hx7hid" in hex
  EXPECT_TRUE(log.Contains("SendMsgToTaskQueue-->" + std::string("53683473686f776e") + "\n"));  // "Sh4shown"
}

// There is one worker with a task queue of two. The type 7 frame blocks that worker on the gate,
// so the 400 plain frames from both connections back up behind it.
TEST(ServerRouting, FullWorkerQueuePausesReadingWithoutLosingFrames) {
  vorl::Config cfg = TestConfig();
  cfg.WorkerPoolSize = 1;
  cfg.MaxWorkerTaskLen = 2;
  TestServer t(cfg, false);
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  struct Gate final : vorl::BaseRouter {
    explicit Gate(std::shared_future<void> f) : f_(std::move(f)) {}
    void Handle(vorl::IRequest&) override { f_.wait(); }
    std::shared_future<void> f_;
  };
  t.server->AddRouter(7, std::make_shared<Gate>(open));
  t.Start();
  OmcClient a, b;
  ASSERT_TRUE(a.Connect(t.port));
  ASSERT_TRUE(b.Connect(t.port));
  ASSERT_TRUE(a.Send(7, ""));
  std::string burstA, burstB;
  for (int i = 0; i < 200; ++i) {
    burstA += EncodeFrame(kPlain, fmt::format("a{}", i));
    burstB += EncodeFrame(kPlain, fmt::format("b{}", i));
  }
  // The readers cannot queue all these frames at once; they must hold the rest and go on when room
  // appears, without dropping any.
  ASSERT_TRUE(a.SendRaw(burstA));
  ASSERT_TRUE(b.SendRaw(burstB));
  std::this_thread::sleep_for(50ms);  // let both readers hit the full queue
  gate.set_value();
  // The gate frame is never recorded, so 400 records are exactly the two bursts.
  ASSERT_TRUE(t.rec->WaitCount(400));
  std::vector<std::string> fromA, fromB;
  // Each burst body starts with its connection's letter, which sorts the records back by sender;
  // each list must then be in send order.
  for (const auto& h : t.rec->All()) (h.body[0] == 'a' ? fromA : fromB).push_back(h.body);
  ASSERT_EQ(fromA.size(), 200u);
  ASSERT_EQ(fromB.size(), 200u);
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(fromA[static_cast<std::size_t>(i)], fmt::format("a{}", i));
    EXPECT_EQ(fromB[static_cast<std::size_t>(i)], fmt::format("b{}", i));
  }
}

}  // namespace

namespace {

// Configured idle limits stay positive and ordered however large they are:
// a wrapped nanosecond count would close every connection at its first check.
TEST(ServerConfig, IdleLimitOfHugeValuesIsClampedNotWrapped) {
  struct Case {
    std::int64_t secs;
    bool positive;
  };
  // 9'223'372'036 seconds still fits in int64 nanoseconds. 9'300'000'000 seconds would be 9.3e18
  // ns, past INT64_MAX of about 9.22e18, yet it must stay positive, as must INT64_MAX; negative
  // inputs must not turn positive.
  const Case cases[] = {{10, true},          {9'223'372'036, true},           {9'300'000'000, true},
                        {INT64_MAX, true},   {-1, false},                     {INT64_MIN, false}};
  for (const auto& c : cases) {
    const auto ns = vorl::IdleLimitOf(c.secs);
    EXPECT_EQ(ns.count() > 0, c.positive) << c.secs;
  }
  EXPECT_EQ(vorl::IdleLimitOf(10), std::chrono::seconds(10));
  // The value is clamped, not cut down to something small: it stays at or above 9e9 seconds.
  EXPECT_GE(vorl::IdleLimitOf(9'300'000'000), std::chrono::seconds(9'000'000'000));
  vorl::Config cfg;
  cfg.HeartbeatMax = 9'300'000'000;
  // Effective carries the clamp into the idle limit it derives, here more than a hundred years.
  EXPECT_GT(vorl::Effective(cfg).idleLimit, std::chrono::hours(24 * 365 * 100));
}

}  // namespace
