#include "wiring/channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <set>
#include <string>

#include "support/log_capture.h"

namespace {

using namespace std::chrono_literals;

// Built, never started: the set-up alone, as the agent does it per channel.
TEST(ChannelServer, RoutersInTableOrderAndLoginBodiesSecret) {
  vorl::Config c;
  c.Name = "omc-tcp-Server-port:7690";
  c.TCPPort = 0;
  testsupport::LogCapture log;
  ::testing::internal::CaptureStdout();  // the banner and settings lines
  auto s = wiring::NewChannelServer(c, 60s);
  ::testing::internal::GetCapturedStdout();

  std::string want;
  for (int id : {1, 8, 10, 3, 5, 12, 11, 255}) want += "Add Router msgID = " + std::to_string(id) + "\n";
  std::string got;
  for (const std::string& line : log.Lines()) {
    if (line.starts_with("Add Router")) got += line + "\n";
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(s->GetConfig().SecretMsgIDs, (std::set<std::uint32_t>{1}));
  EXPECT_EQ(s->GetConfig().Name, c.Name);
  EXPECT_NE(s->GetHeartBeat(), nullptr);
}

}  // namespace
