// The agent's start-up and end as an operator sees them: settings lines,
// routers, serving lines, the log file, the interrupt.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include "e2e/agent_fixture.h"

namespace e2e {
namespace {

// Positions of each text in order; fails on the first one missing.
void ExpectInOrder(const std::string& out, const std::vector<std::string>& texts) {
  // Each search starts where the previous match ended, so the texts must appear in the given order
  // without overlapping. ASSERT_NE inside this void helper ends only the helper; the calling test
  // goes on.
  size_t pos = 0;
  for (const auto& t : texts) {
    size_t at = out.find(t, pos);
    ASSERT_NE(at, std::string::npos) << "missing in order: " << t;
    pos = at + t.size();
  }
}

TEST(Startup, SettingsLinesRoutersServingAndInterrupt) {
  AgentOptions opts;
  // The second channel has explicit fields, so the agent starts two servers, one per channel.
  opts.channels = {ChannelSpec{}, ChannelSpec{0, "SMF#SZ_02", "gz", "dev02"}};
  Agent agent("startup", opts);
  agent.Start();
  const std::string p0 = std::to_string(agent.Port(0)), p1 = std::to_string(agent.Port(1));
  // Ten workers, 0 to 9, must each log their start line before the output is checked.
  for (int w = 0; w < 10; ++w) {
    ASSERT_TRUE(agent.WaitForLog("Worker ID = " + std::to_string(w) + " is started.")) << w;
  }
  const std::string out = agent.Proc().Stdout();
  // The "[Vorl] Version" line is listed twice: the second match succeeds only if it is printed
  // again after the first config block, together with the second channel's TCPPort.
  ExpectInOrder(out, {"filePath: " + agent.Dir() + "/vorl.json\n", "[Vorl] Version: V1.0, MaxConn: 3000, MaxPacketSize: 4096\n",
                      "===== Vorl Global Config =====\n",
                      "Host: 0.0.0.0\nTCPPort: " + p0 + "\nWsPort: 0\nName: omc-tcp-Server-port:" + p0 +
                          "\nVersion: \nMaxPacketSize: 0\nMaxConn: 3000\nWorkerPoolSize: 10\nMaxWorkerTaskLen: 0\n"
                          "MaxMsgChanLen: 0\nIOReadBuffSize: 0\nMode: \nRouterSlicesMode: false\nLogDir: " +
                          agent.Dir() + "/log\nLogFile: \nLogSaveDays: 0\nLogFileSize: 0\nLogCons: false\n"
                          "LogIsolationLevel: 0\nHeartbeatMax: 0\nCertFile: \nPrivateKeyFile: \n"
                          "==============================\n",
                      "[Vorl] Version: V1.0, MaxConn: 3000, MaxPacketSize: 4096\n", "TCPPort: " + p1 + "\n"});
  const std::string err = agent.Proc().Stderr();
  std::vector<std::string> routers;
  // The routers must be registered in exactly this order on stderr.
  for (int id : {1, 8, 10, 3, 5, 12, 11, 255}) routers.push_back("Add Router msgID = " + std::to_string(id) + "\n");
  ExpectInOrder(err, routers);
  EXPECT_TRUE(agent.WaitForLog("[START] Server name: omc-tcp-Server-port:" + p0 + ",listener at IP: 0.0.0.0, Port " +
                               p0 + " is starting"));

  // SIGINT must end the agent with status 0 and the "===exit=== interrupt" line.
  agent.Proc().Signal(SIGINT);
  EXPECT_EQ(agent.Proc().Wait(10s), 0);
  EXPECT_NE(agent.Output().find("===exit=== interrupt"), std::string::npos);
  // The serving threads' "[SERVE] ... Serve Interrupt" lines race with the
  // process end, so they are not required here.
}

TEST(Startup, TerminationEndsWithoutTheExitLine) {
  Agent agent("term", {});
  agent.Start();
  agent.Proc().Signal(SIGTERM);
  // SIGTERM is expected to end the process with status 128 plus the signal number, and without any
  // exit line.
  EXPECT_EQ(agent.Proc().Wait(10s), 128 + SIGTERM);
  EXPECT_EQ(agent.Output().find("===exit==="), std::string::npos);
}

TEST(Startup, LogMovesToTheFileWithTheFirstServer) {
  AgentOptions opts;
  opts.logFile = "/agent.log";  // a leading "/" stays under the log directory
  Agent agent("logfile", opts);
  agent.Start();
  agent.Proc().Signal(SIGINT);
  ASSERT_EQ(agent.Proc().Wait(10s), 0);
  // The "/agent.log" setting yields the file agent.log under the log directory.
  const std::string file = testsupport::ReadFile(agent.Dir() + "/log/agent.log");
  EXPECT_NE(file.find("Add Router msgID = 1"), std::string::npos);
  EXPECT_NE(file.find("===exit=== interrupt"), std::string::npos);
  // Once the file is used, the router lines go only to it and no longer to stderr.
  EXPECT_EQ(agent.Proc().Stderr().find("Add Router"), std::string::npos);
}

TEST(Startup, PortOutOfRangeLeavesTheOtherChannelsServing) {
  AgentOptions opts;
  // 70000 is above the highest TCP port, 65535, so the second channel fails to resolve its
  // address.
  opts.channels = {ChannelSpec{}, ChannelSpec{70000}};
  Agent agent("badport", opts);
  agent.Start();  // waits for the first channel only (70000 never listens)
  EXPECT_TRUE(agent.WaitForLog("[START] resolve tcp addr err: "));
  testsupport::OmcClient c;
  // The first channel still answers a heartbeat while the second one has failed.
  ASSERT_TRUE(c.Connect(agent.Port(0)));
  ASSERT_TRUE(c.Send(8, "x;reqId=1"));
  auto f = c.Read(5s);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->body, "ackHeartBeat;reqId=1");
}

TEST(Startup, SamePortTwiceEndsTheAgent) {
  AgentOptions opts;
  int port = testsupport::FreePort();
  // Both channels use the same free port, so the second listen finds the address taken.
  opts.channels = {ChannelSpec{port}, ChannelSpec{port}};
  Agent agent("sameport", opts);
  // StartNoWait is used because the agent is expected to end rather than serve; it must end with
  // status 2.
  agent.StartNoWait();
  EXPECT_EQ(agent.Proc().Wait(15s), 2);
  EXPECT_NE(agent.Proc().Stderr().find("Address already in use"), std::string::npos);
}

}  // namespace
}  // namespace e2e
