/*
 * Tests the core connection hooks: OnConnectionAdd gives a connection a UID property and registers
 * a user under it in the manager found by the connection's server name, OnConnectionLost removes
 * that user and logs its leaving, and the idle hooks stop a silent peer without sending frames.
 * All tests share one manager, created on first use by Channel() for kServer. A connection whose
 * server name has no manager is stopped and only logs errors. Each test removes the users it
 * added, so the shared manager is empty again for the next test.
 */
#include "core/conn_hooks.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>

#include "support/fake_conn.h"
#include "core/heart_beat.h"
#include "core/user_manager.h"
#include "support/log_capture.h"

namespace {

using testsupport::FakeConn;

// A FakeConn must carry this server name to reach the manager made by Channel(); any other name
// finds no manager.
constexpr char kServer[] = "omc-tcp-Server-port:7101";

core::ChannelManager& Channel() {
  // A function-local static is created on the first call, so every test uses the same manager.
  static core::ChannelManager& m = core::NewManager(kServer, "SMF#SZ_01", "gd", "DEV1");
  return m;
}

std::string Uid(const FakeConn& c) {
  auto p = c.GetProperty("UID");
  // Empty when the property is unset, as for a connection stopped before registration.
  return p.ok() ? *p : std::string();
}

TEST(ConnHooks, StartRegistersAUserUnderAFreshUid) {
  auto& m = Channel();
  auto a = std::make_shared<FakeConn>(kServer, "10.1.1.1:4001");
  auto b = std::make_shared<FakeConn>(kServer, "10.1.1.2:4002");
  testsupport::LogCapture log;
  core::OnConnectionAdd(a);
  core::OnConnectionAdd(b);
  const std::string ua = Uid(*a), ub = Uid(*b);
  // The UID must have UUID version 4 form, and the two connections must get different ones.
  EXPECT_TRUE(std::regex_match(ua, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"))) << ua;
  EXPECT_NE(ua, ub);
  auto user = m.GetUserByPID(ua);
  ASSERT_TRUE(user.has_value());
  EXPECT_EQ(user->Conn, a);
  EXPECT_EQ(user->RemoteIp, "10.1.1.1:4001");
  EXPECT_FALSE(user->LoginState);
  EXPECT_EQ(user->LoginCount, 0);
  EXPECT_EQ(a->Stops(), 0);
  EXPECT_TRUE(a->Frames().empty());
  const auto lines = log.Lines();
  EXPECT_NE(testsupport::FindLine(lines, "====> User uID = " + ua + " arrived ===="), -1) << log.Text();
  EXPECT_TRUE(log.Contains("[INFO]"));
  // Removes both users so later tests, which expect an empty manager, start clean.
  core::OnConnectionLost(a);
  core::OnConnectionLost(b);
}

TEST(ConnHooks, StopRemovesTheUserAndNamesIt) {
  auto& m = Channel();
  auto a = std::make_shared<FakeConn>(kServer, "10.1.1.3:4003");
  auto b = std::make_shared<FakeConn>(kServer, "10.1.1.4:4004");
  core::OnConnectionAdd(a);
  core::OnConnectionAdd(b);
  const std::string ua = Uid(*a), ub = Uid(*b);
  ASSERT_TRUE(m.LoginSuccess(ua, "alice", "msg").ok());

  testsupport::LogCapture log;
  core::OnConnectionLost(a);
  core::OnConnectionLost(b);  // never logged in: empty user name
  EXPECT_FALSE(m.GetUserByPID(ua).has_value());
  EXPECT_FALSE(m.GetUserByPID(ub).has_value());
  const auto lines = log.Lines();
  // Two spaces follow "User", and the user name follows the hyphen; for b, which never logged in,
  // nothing comes between the hyphen and " left".
  EXPECT_NE(testsupport::FindLine(lines, "====> User  " + ua + "-alice left ====="), -1) << log.Text();
  EXPECT_NE(testsupport::FindLine(lines, "====> User  " + ub + "- left ====="), -1) << log.Text();

  // A second stop, or one without a registered user, removes and logs nothing.
  auto bare = std::make_shared<FakeConn>(kServer, "10.1.1.5:4005");
  // A fresh capture taken after the first round, so only the repeated and unregistered stops are
  // checked for silence.
  testsupport::LogCapture quiet;
  core::OnConnectionLost(a);
  core::OnConnectionLost(bare);
  EXPECT_EQ(quiet.Text(), "");
}

TEST(ConnHooks, UnknownServerStopsWithoutRegistering) {
  auto& m = Channel();
  auto c = std::make_shared<FakeConn>("omc-tcp-Server-port:1", "10.1.1.6:4006");
  testsupport::LogCapture log;
  core::OnConnectionAdd(c);
  EXPECT_EQ(c->Stops(), 1);
  EXPECT_FALSE(c->GetProperty("UID").ok());
  EXPECT_TRUE(m.GetAllUser().empty());
  core::OnConnectionLost(c);
  // The GetManager error is logged twice, once by the add hook and once by the lost hook.
  EXPECT_EQ(log.Count("server internal error in GetManager"), 2u) << log.Text();
  EXPECT_EQ(log.Count("[ERROR]"), 2u);
  EXPECT_FALSE(log.Contains("arrived"));
}

TEST(IdleActions, BeatSendsNothingAndSilencePeerIsStopped) {
  auto c = std::make_shared<FakeConn>(kServer, "10.1.1.7:4007");
  testsupport::LogCapture log;
  EXPECT_TRUE(core::MyHeartBeat(c).ok());
  EXPECT_EQ(c->Stops(), 0);
  EXPECT_EQ(log.Text(), "");
  core::MyOnRemoteNotAlive(c);
  EXPECT_EQ(c->Stops(), 1);
  EXPECT_TRUE(c->Frames().empty());
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u) << log.Text();
  // The exact text, with no space before "remoteAddr" and a trailing space, is what the hook must
  // log.
  EXPECT_EQ(lines[0], "myOnRemoteNotAlive is Called, connID=1remoteAddr =10.1.1.7:4007 ");
  EXPECT_TRUE(log.Contains("[ERROR]"));
  // The heartbeat message is empty, in line with MyHeartBeat sending no frame.
  EXPECT_EQ(core::MyHeartBeatMsg(c), "");
}

}  // namespace
