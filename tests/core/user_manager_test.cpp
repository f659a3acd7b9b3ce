/*
 * Tests for the channel manager. Each user is built from a fake connection, added by UID and then
 * driven through LoginSuccess and LoginFail, which enforce one login per name and type per channel
 * and close a connection on its third failure. GetUserByPID hands back snapshots, GetAllUser
 * returns the stored msg users, and Talk broadcasts to msg users while reporting failed sends on
 * standard output. WithReadLock gives a pass a LockedView over the alarm sequence and users, and
 * UpdateAlarmSeq waits until that pass ends. The global MgrObj registry of managers is checked
 * last.
 */
#include "core/user_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <thread>

#include "support/fake_conn.h"

namespace {

using testsupport::FakeConn;

// Every test gets a fresh channel m, so names and UIDs never carry over between tests.
class ManagerTest : public ::testing::Test {
 protected:
  // A connected user on a fresh fake connection, added to m.
  std::shared_ptr<core::User> Connect(core::ChannelManager& mgr) {
    // The tests depend on every call producing a user with its own UID, since they log several
    // users in independently.
    auto conn = std::make_shared<FakeConn>(mgr.Name);
    auto u = core::NewUser(conn, conn->RemoteAddrString());
    EXPECT_TRUE(u.ok());
    mgr.AddUser(*u);
    return *u;
  }
  // The static_cast is unchecked, so this is valid only for users whose Conn came from Connect.
  static FakeConn& Fake(const std::shared_ptr<core::User>& u) { return static_cast<FakeConn&>(*u->Conn); }
  static std::string ErrText(const base::Status& s) { return s.ok() ? "<none>" : s.error().Text(); }

  core::ChannelManager m{"omc-tcp-Server-port:7000", "SMF#SZ_01", "GD", "DEV1"};
};

TEST_F(ManagerTest, RepeatLoginOnTheSameConnection) {
  auto u = Connect(m);
  // The first of the pair is the close flag; one failure does not close the connection.
  EXPECT_FALSE(m.LoginFail(u->UID).first);
  ASSERT_TRUE(m.LoginSuccess(u->UID, "A", "msg").ok());
  EXPECT_EQ(ErrText(m.LoginSuccess(u->UID, "A", "msg")), "repeat login for the same account");
  const auto copy = m.GetUserByPID(u->UID);
  ASSERT_TRUE(copy);
  EXPECT_TRUE(copy->LoginState);
  EXPECT_EQ(copy->UserName, "A");
  EXPECT_EQ(copy->AlarmType, "msg");
  // The count of 1 is the failure at the start; neither the success nor the refused repeat adds to
  // it.
  EXPECT_EQ(copy->LoginCount, 1);
}

TEST_F(ManagerTest, OnlyASuccessfulLoginRaisesTheConnectionsStanding) {
  auto ok = Connect(m);
  auto repeat = Connect(m);
  auto failed = Connect(m);
  ASSERT_TRUE(m.LoginSuccess(ok->UID, "A", "msg").ok());
  EXPECT_FALSE(m.LoginSuccess(repeat->UID, "A", "msg").ok());
  m.LoginFail(failed->UID);
  // Only the successful login promotes its connection to Member; a refused repeat and a failure
  // both leave Guest.
  EXPECT_EQ(Fake(ok).GetStanding(), vorl::Standing::Member);
  EXPECT_EQ(Fake(repeat).GetStanding(), vorl::Standing::Guest);
  EXPECT_EQ(Fake(failed).GetStanding(), vorl::Standing::Guest);
}

TEST_F(ManagerTest, SwitchingTypeFreesTheNameForOthers) {
  auto u1 = Connect(m);
  auto u2 = Connect(m);
  ASSERT_TRUE(m.LoginSuccess(u1->UID, "A", "msg").ok());
  // Switching the same UID to "ftp" removes it from the msg list and frees the ("A", "msg") pair,
  // so u2 can then log in with it.
  EXPECT_EQ(m.GetAllUser().size(), 1u);
  ASSERT_TRUE(m.LoginSuccess(u1->UID, "A", "ftp").ok());
  EXPECT_EQ(m.GetUserByPID(u1->UID)->AlarmType, "ftp");
  EXPECT_TRUE(m.GetAllUser().empty());
  EXPECT_TRUE(m.LoginSuccess(u2->UID, "A", "msg").ok());
}

TEST_F(ManagerTest, OneLoginPerNameAndTypePerChannel) {
  auto u1 = Connect(m);
  auto u2 = Connect(m);
  auto u3 = Connect(m);
  ASSERT_TRUE(m.LoginSuccess(u1->UID, "A", "msg").ok());
  EXPECT_EQ(ErrText(m.LoginSuccess(u2->UID, "A", "msg")), "repeat login for the same account");
  EXPECT_FALSE(m.GetUserByPID(u2->UID)->LoginState);
  // A refused repeat leaves the user logged out without counting as a failed attempt.
  EXPECT_EQ(m.GetUserByPID(u2->UID)->LoginCount, 0);  // a refused repeat is not a failure
  EXPECT_TRUE(m.LoginSuccess(u2->UID, "A", "ftp").ok());
  EXPECT_TRUE(m.LoginSuccess(u3->UID, "B", "msg").ok());
  EXPECT_TRUE(m.LoginSuccess(Connect(m)->UID, "A", "MSG").ok());  // types compare byte for byte

  // Name uniqueness is per channel, so another manager accepts "A"/"msg" again.
  core::ChannelManager other{"omc-tcp-Server-port:7001", "SMF#SZ_02", "GD", "DEV2"};
  EXPECT_TRUE(other.LoginSuccess(Connect(other)->UID, "A", "msg").ok());
}

TEST_F(ManagerTest, FailedLoginsAreNeverReset) {
  auto u = Connect(m);
  // The first two failures return (false, ok status).
  EXPECT_EQ(m.LoginFail(u->UID), std::make_pair(false, base::Status{}));
  EXPECT_EQ(m.LoginFail(u->UID), std::make_pair(false, base::Status{}));
  ASSERT_TRUE(m.LoginSuccess(u->UID, "A", "msg").ok());
  // Failures are counted across a success, so this third call closes: 2 before the login, plus
  // this one.
  const auto [closeFlag, err] = m.LoginFail(u->UID);
  EXPECT_TRUE(closeFlag);
  EXPECT_EQ(ErrText(err), "too many attempts, close connect");
  EXPECT_TRUE(m.LoginFail(u->UID).first);  // and every later one
  // LoginCount is 4 after four failures; the success between them changed neither the count nor
  // LoginState.
  EXPECT_EQ(m.GetUserByPID(u->UID)->LoginCount, 4);
  EXPECT_TRUE(m.GetUserByPID(u->UID)->LoginState);

  auto v = Connect(m);
  EXPECT_FALSE(m.LoginFail(v->UID).first);
  EXPECT_FALSE(m.LoginFail(v->UID).first);
  // A new user reaches the error on its third failure alone.
  EXPECT_EQ(ErrText(m.LoginFail(v->UID).second), "too many attempts, close connect");
}

TEST_F(ManagerTest, UnknownUID) {
  // An unknown UID gives "server internal error" for a login, and a close flag for a failure.
  EXPECT_EQ(ErrText(m.LoginSuccess("nobody", "A", "msg")), "server internal error");
  const auto [closeFlag, err] = m.LoginFail("nobody");
  EXPECT_TRUE(closeFlag);
  EXPECT_EQ(ErrText(err), "server internal error");
  EXPECT_FALSE(m.GetUserByPID("nobody"));
  auto u = Connect(m);
  // Removing an unknown UID is a no-op for the users already present.
  m.RemoveUserByPID("nobody");
  EXPECT_TRUE(m.GetUserByPID(u->UID));
}

TEST_F(ManagerTest, GetAllUserListsOnlyMsgLogins) {
  EXPECT_TRUE(m.GetAllUser().empty());
  Connect(m);  // not logged in
  auto msg = Connect(m);
  ASSERT_TRUE(m.LoginSuccess(msg->UID, "A", "msg").ok());
  // Types are compared byte for byte, so case, spaces, empty strings and prefixes are all
  // excluded.
  const char* others[] = {"ftp", "MSG", "Msg", "msg ", " msg", "", "ms"};
  for (const char* tp : others) ASSERT_TRUE(m.LoginSuccess(Connect(m)->UID, "B", tp).ok());
  const auto list = m.GetAllUser();
  ASSERT_EQ(list.size(), 1u);
  // The equality on shared_ptr shows that GetAllUser returns the stored pointer itself, not a
  // copy.
  EXPECT_EQ(list[0], msg);
}

TEST_F(ManagerTest, CopiesDoNotFollowLaterLogins) {
  auto u = Connect(m);
  const auto before = m.GetUserByPID(u->UID);
  ASSERT_TRUE(before);
  ASSERT_TRUE(m.LoginSuccess(u->UID, "A", "msg").ok());
  // GetUserByPID returns a snapshot taken before the login, which keeps its old state while
  // sharing the same Conn.
  EXPECT_FALSE(before->LoginState);
  EXPECT_EQ(before->UserName, "");
  EXPECT_EQ(before->Conn, u->Conn);  // same connection
  EXPECT_TRUE(m.GetUserByPID(u->UID)->LoginState);
}

TEST_F(ManagerTest, AddReplacesAndLostConnectionRemoves) {
  auto u = Connect(m);
  // AddUser with an existing UID replaces that entry; LostConnection then removes it by UID.
  auto replacement = std::make_shared<core::User>(*u);
  replacement->RemoteIp = "10.9.9.9:1";
  m.AddUser(replacement);
  EXPECT_EQ(m.GetUserByPID(u->UID)->RemoteIp, "10.9.9.9:1");
  replacement->LostConnection(m);
  EXPECT_FALSE(m.GetUserByPID(u->UID));
}

TEST_F(ManagerTest, TalkSendsToMsgUsersOnly) {
  auto a = Connect(m);
  auto b = Connect(m);
  auto f = Connect(m);
  auto idle = Connect(m);
  // With no one logged in as msg, the broadcast sends nothing.
  m.Talk(0, "nobody listens");
  for (const auto& u : {a, b, f, idle}) EXPECT_TRUE(Fake(u).Frames().empty());

  ASSERT_TRUE(m.LoginSuccess(a->UID, "A", "msg").ok());
  ASSERT_TRUE(m.LoginSuccess(b->UID, "B", "msg").ok());
  ASSERT_TRUE(m.LoginSuccess(f->UID, "A", "ftp").ok());
  m.Talk(0, "{\"alarmSeq\":1}");
  using Frames = std::vector<std::pair<std::uint32_t, std::string>>;
  EXPECT_EQ(Fake(a).Frames(), (Frames{{0, "{\"alarmSeq\":1}"}}));
  EXPECT_EQ(Fake(b).Frames(), (Frames{{0, "{\"alarmSeq\":1}"}}));
  EXPECT_TRUE(Fake(f).Frames().empty());
  EXPECT_TRUE(Fake(idle).Frames().empty());
}

// The first send switches the other receiver to "ftp": it must be skipped.
TEST_F(ManagerTest, TalkRechecksEachUserBeforeItsSend) {
  auto a = Connect(m);
  auto b = Connect(m);
  ASSERT_TRUE(m.LoginSuccess(a->UID, "A", "msg").ok());
  ASSERT_TRUE(m.LoginSuccess(b->UID, "B", "msg").ok());
  // Whichever user is sent to first switches the other to ftp inside its send. Because Talk
  // rechecks each user just before sending, exactly one frame goes out in total.
  Fake(a).OnNextSend([&] { EXPECT_TRUE(m.LoginSuccess(b->UID, "B", "ftp").ok()); });
  Fake(b).OnNextSend([&] { EXPECT_TRUE(m.LoginSuccess(a->UID, "A", "ftp").ok()); });
  m.Talk(0, "x");
  EXPECT_EQ(Fake(a).Frames().size() + Fake(b).Frames().size(), 1u);
}

// A user that left the map after the list was taken is still sent to.
TEST_F(ManagerTest, TalkStillSendsToUsersThatLeftTheMap) {
  auto a = Connect(m);
  auto b = Connect(m);
  ASSERT_TRUE(m.LoginSuccess(a->UID, "A", "msg").ok());
  ASSERT_TRUE(m.LoginSuccess(b->UID, "B", "msg").ok());
  // Here the first send removes the other user from the map instead. Talk still sends to it, so
  // map removal alone does not skip a user taken at the start.
  Fake(a).OnNextSend([&] { b->LostConnection(m); });
  Fake(b).OnNextSend([&] { a->LostConnection(m); });
  m.Talk(0, "x");
  EXPECT_EQ(Fake(a).Frames().size(), 1u);
  EXPECT_EQ(Fake(b).Frames().size(), 1u);
  EXPECT_TRUE(m.GetAllUser().empty());  // each send removed the other user
}

TEST_F(ManagerTest, SendFailuresGoToStandardOutput) {
  auto closed = Connect(m);
  auto open = Connect(m);
  ASSERT_TRUE(m.LoginSuccess(closed->UID, "A", "msg").ok());
  ASSERT_TRUE(m.LoginSuccess(open->UID, "B", "msg").ok());
  // The closed connection's send fails and prints one line. The user without a connection prints
  // another, and the exact size check proves nothing else is written.
  Fake(closed).Close();
  testing::internal::CaptureStdout();
  m.Talk(0, "x");
  core::User noConn;
  noConn.SendMsg(0, "x");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Player SendMsg error !\n"), std::string::npos) << out;
  EXPECT_NE(out.find("connection in player is nil\n"), std::string::npos) << out;
  EXPECT_EQ(out.size(), std::string("Player SendMsg error !\nconnection in player is nil\n").size());
  EXPECT_TRUE(Fake(closed).Frames().empty());
  EXPECT_EQ(Fake(open).Frames().size(), 1u);  // the walk goes on after a failure
}

// A barrier releases all 16 logins at once, and thirty rounds vary the interleavings. In every
// round exactly one wins and the other fifteen are refused as repeats.
TEST_F(ManagerTest, ConcurrentLoginsWithOneNameExactlyOneWins) {
  constexpr int kThreads = 16;
  for (int round = 0; round < 30; ++round) {
    core::ChannelManager mgr{"omc-tcp-Server-port:7100", "SMF#SZ_01", "GD", "DEV1"};
    std::vector<std::shared_ptr<core::User>> users;
    for (int i = 0; i < kThreads; ++i) users.push_back(Connect(mgr));
    std::atomic<int> wins{0}, repeats{0};
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        const auto err = mgr.LoginSuccess(users[i]->UID, "A", "msg");
        if (err.ok()) {
          ++wins;
        } else if (err.error().Text() == "repeat login for the same account") {
          ++repeats;
        }
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wins.load(), 1);
    EXPECT_EQ(repeats.load(), kThreads - 1);
    EXPECT_EQ(mgr.GetAllUser().size(), 1u);
  }
}

// Logins, failures, removals and broadcasts of one channel at once: the
// sanitizer builds check the locking.
TEST_F(ManagerTest, ConcurrentOperationsStayConsistent) {
  // Each worker handles every fourth user, so no user is touched by two workers. Meanwhile the
  // talker broadcasts and reads users until the workers finish.
  constexpr int kUsers = 32;
  std::vector<std::shared_ptr<core::User>> users;
  for (int i = 0; i < kUsers; ++i) users.push_back(Connect(m));
  std::atomic<bool> stop{false};
  std::thread talker([&] {
    while (!stop.load()) {
      m.Talk(0, "a");
      (void)m.GetUserByPID(users[0]->UID);
    }
  });
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&, w] {
      for (int i = w; i < kUsers; i += 4) {
        const auto& u = users[i];
        (void)m.LoginFail(u->UID);
        (void)m.LoginSuccess(u->UID, "user" + std::to_string(i % 8), i % 2 ? "msg" : "ftp");
        m.UpdateAlarmSeq(i);
        if (i % 3 == 0) u->LostConnection(m);
      }
    });
  }
  for (auto& t : workers) t.join();
  stop = true;
  talker.join();
  // Names repeat every 8 users, so per type at most 8 logins got through.
  EXPECT_LE(m.GetAllUser().size(), 8u);
}

TEST_F(ManagerTest, PassUnderReadLockKeepsAlarmSeqAndSeesUsers) {
  auto u = Connect(m);
  ASSERT_TRUE(m.LoginSuccess(u->UID, "A", "msg").ok());
  // The lambda's result comes back from WithReadLock, and SetAlarmSeq stores the sequence for
  // later readers.
  const int msgUsers = m.WithReadLock([](core::ChannelManager::LockedView& v) {
    EXPECT_EQ(v.AlarmSeq(), 0);
    v.SetAlarmSeq(10);
    return static_cast<int>(std::count_if(v.Users().begin(), v.Users().end(), [](const auto& e) {
      return e.second->LoginState && e.second->AlarmType == "msg";
    }));
  });
  EXPECT_EQ(msgUsers, 1);
  // UpdateAlarmSeq outside a pass overwrites the value set inside it, here 10 becoming 3.
  m.UpdateAlarmSeq(3);
  EXPECT_EQ(m.WithReadLock([](auto& v) { return v.AlarmSeq(); }), 3);
}

// An update that arrives during a pass lands after it, so the pass's own
// store cannot overwrite it.
TEST_F(ManagerTest, UpdateDuringAPassIsNotOverwritten) {
  // The updater starts only once the pass holds the lock. Its UpdateAlarmSeq must block until
  // WithReadLock returns, so 100 lands after seq + 7 rather than being overwritten by it.
  std::atomic<bool> passStarted{false};
  std::thread updater;
  m.WithReadLock([&](core::ChannelManager::LockedView& v) {
    const auto seq = v.AlarmSeq();
    updater = std::thread([&] {
      passStarted.wait(false);
      m.UpdateAlarmSeq(100);
    });
    passStarted = true;
    passStarted.notify_one();
    // Give a wrongly unlocked update the chance to land before our store.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    v.SetAlarmSeq(seq + 7);
  });
  updater.join();
  EXPECT_EQ(m.WithReadLock([](auto& v) { return v.AlarmSeq(); }), 100);
}

// MgrObj is global and shared with other tests, so sizes are measured from before. A duplicate
// name is still appended, but GetManager returns the first manager registered under that name.
TEST(MgrObj, NewManagerAppendsAndGetManagerFindsTheFirst) {
  const auto before = core::MgrObj.size();
  auto& first = core::NewManager("omc-tcp-Server-port:9101", "SMF#A", "GD", "D1");
  auto& second = core::NewManager("omc-tcp-Server-port:9102", "SMF#B", "HN", "D2");
  auto& dup = core::NewManager("omc-tcp-Server-port:9101", "SMF#C", "GX", "D3");
  ASSERT_EQ(core::MgrObj.size(), before + 3);
  EXPECT_EQ(core::MgrObj[before].get(), &first);
  EXPECT_EQ(core::GetManager("omc-tcp-Server-port:9101"), &first);
  EXPECT_EQ(core::GetManager("omc-tcp-Server-port:9102"), &second);
  EXPECT_NE(core::GetManager("omc-tcp-Server-port:9101"), &dup);
  EXPECT_EQ(core::GetManager("omc-tcp-Server-port:9103"), nullptr);
  EXPECT_EQ(core::GetManager(""), nullptr);
  EXPECT_EQ(second.BindFlag, "SMF#B");
  EXPECT_EQ(second.Province, "HN");
  EXPECT_EQ(second.DeviceCode, "D2");
  EXPECT_TRUE(second.GetAllUser().empty());
  EXPECT_EQ(second.WithReadLock([](auto& v) { return v.AlarmSeq(); }), 0);
}

}  // namespace
