#pragma once
// One connected client: from its connection's start to its stop, logged in
// or not.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "vorl/iface.h"

namespace core {

class ChannelManager;

// UID, Conn and RemoteIp never change after creation and may be read
// without a lock. LoginState, LoginCount, AlarmType and UserName belong to
// the channel's pLock: written only under it in exclusive mode, read only
// under it in either mode (or from a copy made by GetUserByPID).
struct User {
  std::string UID;
  vorl::ConnPtr Conn;
  bool LoginState = false;
  std::int64_t LoginCount = 0;  // failed logins; never reset
  std::string AlarmType;        // login type of the last successful login
  std::string UserName;
  std::string RemoteIp;

  // Sends one message on Conn. Prints "connection in player is nil" when
  // there is no connection and "Player SendMsg error !" when the send fails,
  // both on standard output. Any thread, never with a pLock held.
  void SendMsg(std::uint32_t msgID, std::string_view msg) const;
  // Sends the messages on Conn as one batch, in order, printing the same
  // lines as SendMsg would for each of them (one per failed message). Any
  // thread, never with a pLock held.
  void SendMsgs(std::uint32_t msgID, std::span<const std::string> msgs) const;

  // Removes this user from m (RemoveUserByPID with UID). Any thread without
  // m's pLock.
  void LostConnection(ChannelManager& m) const;
};

// A fresh user with a random version-4 UID, not logged in. Fails only when
// no randomness can be had. Any thread.
base::Result<std::shared_ptr<User>> NewUser(vorl::ConnPtr conn, std::string addr);

}  // namespace core
