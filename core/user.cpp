/*
 * Implements User's sends and its removal from a channel, and NewUser, which builds a user around
 * a fresh UUID and takes over the connection and address. Send failures are never returned to the
 * caller; each one prints one line on standard output.
 */
#include "core/user.h"

#include <cstdio>

#include "core/uuid.h"
#include "core/user_manager.h"

namespace core {

void User::SendMsg(std::uint32_t msgID, std::string_view msg) const {
  if (!Conn) {
    std::puts("connection in player is nil");
    return;
  }
  if (!Conn->SendMsg(msgID, msg).ok()) std::puts("Player SendMsg error !");
}

void User::SendMsgs(std::uint32_t msgID, std::span<const std::string> msgs) const {
  std::size_t failed = msgs.size();
  if (!Conn) {
    // Without a connection every message counts as failed, so a batch of 3 prints 3 lines.
    for (; failed > 0; --failed) std::puts("connection in player is nil");
    return;
  }
  // The batch call's result is used as the number of failed messages: a batch of 3 with 2 failures
  // prints two error lines.
  for (failed = Conn->SendMsgs(msgID, msgs); failed > 0; --failed) std::puts("Player SendMsg error !");
}

void User::LostConnection(ChannelManager& m) const { m.RemoveUserByPID(UID); }

base::Result<std::shared_ptr<User>> NewUser(vorl::ConnPtr conn, std::string addr) {
  auto uid = NewUUIDv4();
  if (!uid.ok()) return uid.error();
  auto user = std::make_shared<User>();
  user->UID = std::move(uid).value();
  user->Conn = std::move(conn);
  user->RemoteIp = std::move(addr);
  return user;
}

}  // namespace core
