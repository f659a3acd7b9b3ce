// A northbound client's session against the real agent: login, heartbeat,
// close, and the idle check.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>

#include "e2e/agent_fixture.h"

namespace e2e {
namespace {

using testsupport::OmcClient;

TEST(ClientSession, LoginAnswersAndRefusals) {
  Agent agent("login", {});
  agent.AddUser("alice", "s3cret=ok", "2a");
  agent.AddUser("bob", "hunter2", "2b");
  agent.AddUser("carol", "pa55", "2y");
  agent.Start();

  struct Case {
    std::string body;
    std::string answer;
  } cases[] = {
      {"x;user=bob;key=hunter2;type=msg", "ackLoginAlarm;result=succ;resDesc=succ"},
      {"x;user=carol;key=pa55;type=ftp", "ackLoginAlarm;result=succ;resDesc=succ"},
      {"x;user=bob;key=wrong;type=msg", "ackLoginAlarm;result=fail;resDesc=Incorrect username and password"},
      {"x;user=nobody;key=hunter2;type=msg", "ackLoginAlarm;result=fail;resDesc=Incorrect username and password"},
      {"x;user=bob;key=hunter2", "ackLoginAlarm;result=fail;resDesc=missing parameter of message body"},
      {"", "ackLoginAlarm;result=fail;resDesc=missing parameter of message body"},
      {"x;user=alice;key=s3cret=ok;type=msg", "ackLoginAlarm;result=fail;resDesc=inlaid message body"},
      {"x;user=bob;key=hunter2;type=msg;", "ackLoginAlarm;result=fail;resDesc=inlaid message body"},
  };
  for (const auto& c : cases) {
    OmcClient client;
    ASSERT_TRUE(client.Connect(agent.Port()));
    ASSERT_TRUE(client.Send(1, c.body));
    auto f = client.Read(10s);
    ASSERT_TRUE(f) << c.body;
    EXPECT_EQ(f->type, 2) << c.body;
    EXPECT_EQ(f->startSign, 0xFFFF);
    EXPECT_EQ(f->body, c.answer) << c.body;
  }
  EXPECT_TRUE(agent.WaitForLog("user login loginSuccess,username:bob, type:msg, channel:omc-tcp-Server-port:" +
                               std::to_string(agent.Port())));
  EXPECT_TRUE(agent.WaitForLog("LoginFail record not found"));
  EXPECT_TRUE(agent.WaitForLog("LoginFail incorrect username and password"));
  // No password and no login body ever reaches the output.
  std::string out = agent.Output();
  for (const char* secret : {"hunter2", "s3cret", "pa55", "key=", "wrong"}) {
    EXPECT_EQ(out.find(secret), std::string::npos) << secret;
  }
}

TEST(ClientSession, BcryptVersionsAndRepeatLogin) {
  Agent agent("repeat", {});
  agent.AddUser("alice", "pw-a", "2a");
  agent.AddUser("yves", "pw-y", "2y");
  agent.Start();

  OmcClient a1, a2, a3, y;
  ASSERT_TRUE(a1.Connect(agent.Port()) && a2.Connect(agent.Port()) && a3.Connect(agent.Port()) &&
              y.Connect(agent.Port()));
  EXPECT_EQ(Login(y, "yves", "pw-y", "msg"), "ackLoginAlarm;result=succ;resDesc=succ");
  EXPECT_EQ(Login(a1, "alice", "pw-a", "msg"), "ackLoginAlarm;result=succ;resDesc=succ");
  EXPECT_EQ(Login(a2, "alice", "pw-a", "msg"), "ackLoginAlarm;result=fail;resDesc=repeat login for the same account");
  EXPECT_EQ(Login(a1, "alice", "pw-a", "msg"), "ackLoginAlarm;result=fail;resDesc=repeat login for the same account");
  EXPECT_EQ(Login(a3, "alice", "pw-a", "ftp"), "ackLoginAlarm;result=succ;resDesc=succ");
  EXPECT_TRUE(agent.WaitForLog("manager:repeat login for the same account"));
}

// Ten clients on ten different workers send the same login at the same
// moment, round after round with a fresh account: exactly one wins each
// round. A check and a mark that do not hold the channel's lock together
// let two through.
TEST(ClientSession, ConcurrentDuplicateLoginsExactlyOneWins) {
  Agent agent("dup", {});
  constexpr int kRounds = 30;
  constexpr int kClients = 10;  // consecutive connection ids: every worker once
  for (int r = 0; r < kRounds; ++r) agent.AddUser("dave" + std::to_string(r), "pw-d");
  agent.Start();
  for (int r = 0; r < kRounds; ++r) {
    std::vector<std::unique_ptr<OmcClient>> clients;
    for (int i = 0; i < kClients; ++i) {
      clients.push_back(std::make_unique<OmcClient>());
      ASSERT_TRUE(clients.back()->Connect(agent.Port()));
    }
    const std::string frame =
        testsupport::EncodeFrame(1, "reqLoginAlarm;user=dave" + std::to_string(r) + ";key=pw-d;type=msg");
    std::atomic<int> wins{0}, repeats{0};
    std::barrier start(kClients);
    std::vector<std::thread> threads;
    for (auto& c : clients) {
      threads.emplace_back([&, cl = c.get()] {
        start.arrive_and_wait();
        ASSERT_TRUE(cl->SendRaw(frame));
        auto a = cl->Read(10s);
        ASSERT_TRUE(a);
        if (a->body == "ackLoginAlarm;result=succ;resDesc=succ") ++wins;
        if (a->body == "ackLoginAlarm;result=fail;resDesc=repeat login for the same account") ++repeats;
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wins.load(), 1) << "round " << r;
    EXPECT_EQ(repeats.load(), kClients - 1) << "round " << r;
  }
}

TEST(ClientSession, ThirdFailedLoginClosesAfterItsAnswer) {
  Agent agent("third", {});
  agent.AddUser("erin", "right");
  agent.Start();
  OmcClient c;
  ASSERT_TRUE(c.Connect(agent.Port()));
  const std::string fail = "ackLoginAlarm;result=fail;resDesc=Incorrect username and password";
  EXPECT_EQ(Login(c, "erin", "bad1", "msg"), fail);
  EXPECT_EQ(Login(c, "erin", "bad2", "msg"), fail);
  EXPECT_EQ(Login(c, "erin", "right", "msg"), "ackLoginAlarm;result=succ;resDesc=succ");
  EXPECT_EQ(Login(c, "erin", "bad3", "ftp"), fail);
  EXPECT_TRUE(c.WaitClosed(10s));
}

TEST(ClientSession, HeartbeatAnswers) {
  Agent agent("hb", {});
  agent.Start();
  OmcClient c;
  ASSERT_TRUE(c.Connect(agent.Port()));
  struct Case {
    int type;
    std::string body, answer;
  } cases[] = {
      {8, "x;reqId=42", "ackHeartBeat;reqId=42"},
      {255, "x;reqId=42", "ackHeartBeat;reqId=42"},
      {8, "x;reqId=7;foo=bar", "ackHeartBeat;reqId=7"},
      {8, "x;reqId=", "ackHeartBeat;reqId="},
      {8, "x;reqId=1;reqId=2", "ackHeartBeat;reqId=2"},
      {8, "x", "ackHeartBeat;result=fail;resDesc=missing parameter of message body"},
      {8, "", "ackHeartBeat;result=fail;resDesc=missing parameter of message body"},
      {8, "reqId=5", "ackHeartBeat;result=fail;resDesc=missing parameter of message body"},
      {8, "x; reqId=5", "ackHeartBeat;result=fail;resDesc=missing parameter of message body"},
      {8, "x;reqId=5;", "ackHeartBeat;result=fail;resDesc=inlaid message body"},
      {8, "x;reqId", "ackHeartBeat;result=fail;resDesc=inlaid message body"},
      {8, "x;reqId=a=b", "ackHeartBeat;result=fail;resDesc=inlaid message body"},
  };
  for (const auto& k : cases) {
    ASSERT_TRUE(c.Send(static_cast<std::uint8_t>(k.type), k.body));
    auto f = c.Read(10s);
    ASSERT_TRUE(f) << k.body;
    EXPECT_EQ(f->type, 9) << k.body;
    EXPECT_EQ(f->body, k.answer) << k.type << " " << k.body;
  }
  // Types without a router get no answer; the connection stays open.
  ASSERT_TRUE(c.Send(13, "x"));
  ASSERT_TRUE(c.Send(8, "x;reqId=after"));
  auto f = c.Read(10s);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->body, "ackHeartBeat;reqId=after");
  EXPECT_TRUE(agent.WaitForLog("api msgID = 13 is not FOUND!"));
}

TEST(ClientSession, CloseRequestAndDepartureLines) {
  Agent agent("close", {});
  agent.AddUser("fred", "pw-f");
  agent.Start();
  {
    OmcClient c;
    ASSERT_TRUE(c.Connect(agent.Port()));
    ASSERT_TRUE(c.Send(10, "anything;at=all"));
    EXPECT_TRUE(c.WaitClosed(10s));
  }
  EXPECT_TRUE(agent.WaitForLog("- left ====="));  // never logged in: empty user name
  // The peer sees the close before the server logs the removal.
  ASSERT_TRUE(agent.WaitForLog("Conn Stop()...ConnID = 1"));
  {
    OmcClient c;
    ASSERT_TRUE(c.Connect(agent.Port()));
    EXPECT_EQ(Login(c, "fred", "pw-f", "msg"), "ackLoginAlarm;result=succ;resDesc=succ");
    ASSERT_TRUE(c.Send(10, ""));
    EXPECT_TRUE(c.WaitClosed(10s));
  }
  EXPECT_TRUE(agent.WaitForLog("-fred left ====="));
  // The first connection's life, in order.
  std::string out = agent.Output();
  const char* order[] = {"connection add to ConnManager successfully: conn num = 1",
                         "VORL CallOnConnStart....",
                         " arrived ====",
                         "VORL CallOnConnStop....",
                         " left =====",
                         "heartbeat checker stop, connID=1",
                         "connection Remove ConnID=1 successfully: conn num = 0",
                         "Conn Stop()...ConnID = 1"};
  size_t pos = 0;
  for (const char* line : order) {
    size_t at = out.find(line, pos);
    ASSERT_NE(at, std::string::npos) << "missing in order: " << line;
    pos = at;
  }
}

TEST(ClientSession, IdleClientIsClosedByTheIdleCheck) {
  AgentOptions opts;
  opts.heartbeatMax = 3;
  opts.idlePeriodMs = "1500";
  Agent agent("idle", opts);
  agent.Start();
  OmcClient silent, chatty;
  ASSERT_TRUE(silent.Connect(agent.Port()));
  ASSERT_TRUE(chatty.Connect(agent.Port()));
  // The chatty client sends heartbeats far more often than the 3 s limit;
  // the silent one is closed at the first check after 3 s of silence.
  auto until = std::chrono::steady_clock::now() + 15s;
  bool silentClosed = false;
  while (!silentClosed && std::chrono::steady_clock::now() < until) {
    ASSERT_TRUE(chatty.Send(8, "x;reqId=1"));
    ASSERT_TRUE(chatty.Read(5s));
    silentClosed = silent.WaitClosed(250ms);
  }
  EXPECT_TRUE(silentClosed);
  EXPECT_TRUE(agent.WaitForLog("myOnRemoteNotAlive is Called, connID="));
  EXPECT_TRUE(agent.WaitForLog("remoteAddr =" + silent.LocalAddr() + " "));
  // Something that must not happen: over a bounded window of 3.2 s, in which
  // further checks pass, the talking client is polled for a close between
  // its heartbeats.
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(chatty.Send(8, "x;reqId=still"));
    auto f = chatty.Read(5s);
    ASSERT_TRUE(f) << i;
    EXPECT_EQ(f->body, "ackHeartBeat;reqId=still");
    ASSERT_FALSE(chatty.WaitClosed(400ms)) << i;
  }
}


// Without heartbeat_max the idle limit is 10 s: a silent client outlives
// checks that fall before 10 s of silence and is closed at the first after.
TEST(ClientSession, DefaultIdleLimitIsTenSeconds) {
  AgentOptions opts;
  opts.heartbeatMax = 0;
  opts.idlePeriodMs = "250";  // checks fall often; the limit stays the default
  Agent agent("idle_default", opts);
  agent.Start();
  OmcClient silent;
  ASSERT_TRUE(silent.Connect(agent.Port()));
  const auto connected = std::chrono::steady_clock::now();
  EXPECT_FALSE(silent.WaitClosed(8500ms)) << "closed before 10 s of silence";
  EXPECT_TRUE(silent.WaitClosed(5s));
  EXPECT_GE(std::chrono::steady_clock::now() - connected, 10s);
  EXPECT_TRUE(agent.WaitForLog("myOnRemoteNotAlive is Called, connID=1"));
}

// A limit beyond what nanoseconds can hold is taken as the largest one:
// checks keep passing a silent client instead of closing every connection.
TEST(ClientSession, HugeHeartbeatMaxClosesNoConnection) {
  AgentOptions opts;
  opts.heartbeatMaxJson = "9300000000";
  opts.idlePeriodMs = "100";
  Agent agent("idle_huge", opts);
  agent.Start();
  OmcClient silent;
  ASSERT_TRUE(silent.Connect(agent.Port()));
  EXPECT_FALSE(silent.WaitClosed(2s));  // twenty checks
  ASSERT_TRUE(silent.Send(8, "x;reqId=1"));
  auto f = silent.Read(5s);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->body, "ackHeartBeat;reqId=1");
  EXPECT_EQ(agent.Output().find("myOnRemoteNotAlive"), std::string::npos);
}

// A negative limit stands for 0, the 10 s default, with one error line:
// checks keep passing a talking client instead of closing it every time.
TEST(ClientSession, NegativeHeartbeatMaxMeansTheDefaultLimit) {
  AgentOptions opts;
  opts.heartbeatMaxJson = "-5";
  opts.idlePeriodMs = "100";
  Agent agent("idle_negative", opts);
  agent.Start();
  OmcClient talking;
  ASSERT_TRUE(talking.Connect(agent.Port()));
  for (int i = 0; i < 10; ++i) {  // about two seconds: twenty checks
    ASSERT_TRUE(talking.Send(8, "x;reqId=" + std::to_string(i)));
    auto f = talking.Read(5s);
    ASSERT_TRUE(f) << i;
    EXPECT_EQ(f->body, "ackHeartBeat;reqId=" + std::to_string(i));
    ASSERT_FALSE(talking.WaitClosed(200ms)) << i;
  }
  const std::string out = agent.Output();
  EXPECT_EQ(out.find("myOnRemoteNotAlive"), std::string::npos);
  const std::string line = "heartbeat_max -5 is negative: taken as 0, the idle limit is 10 seconds";
  const auto first = out.find(line);
  ASSERT_NE(first, std::string::npos) << out.substr(0, 2000);
  EXPECT_EQ(out.find(line, first + 1), std::string::npos);      // once, not per channel or check
  EXPECT_NE(out.find("HeartbeatMax: 0\n"), std::string::npos);  // the settings line, as for 0
}

// bcrypt reads 72 bytes of a password: a 600-byte one whose first 72 bytes
// match logs in; one that differs within them does not.
TEST(ClientSession, LongPasswordCountsByItsFirst72Bytes) {
  Agent agent("longpw", {});
  const std::string head(72, 'p');
  agent.AddUser("erin", head);
  agent.Start();
  OmcClient c;
  ASSERT_TRUE(c.Connect(agent.Port()));
  EXPECT_EQ(Login(c, "erin", std::string(71, 'p') + "q" + std::string(528, 'z'), "ftp"),
            "ackLoginAlarm;result=fail;resDesc=Incorrect username and password");
  EXPECT_EQ(Login(c, "erin", head + std::string(528, 'z'), "ftp"), "ackLoginAlarm;result=succ;resDesc=succ");
}

}  // namespace
}  // namespace e2e
