/*
 * Ties each connection of a channel server to a user record. On start it creates the user,
 * registers it with the channel named by the server, and tags the connection with the UID. On loss
 * it uses that tag to find the user again and detach it.
 */
#include "core/conn_hooks.h"

#include "core/user.h"
#include "core/user_manager.h"
#include "vorl/log.h"

namespace core {

void OnConnectionAdd(const vorl::ConnPtr& conn) {
  auto user = NewUser(conn, conn->RemoteAddrString());
  if (!user.ok()) {
    VLOG_ERROR("no UID for connection {} from {}: {}", conn->GetConnID(), conn->RemoteAddrString(),
               user.error().Text());
    conn->Stop();
    return;
  }
  ChannelManager* m = GetManager(conn->GetName());
  if (m == nullptr) {
    VLOG_ERROR("server internal error in GetManager");
    conn->Stop();
    return;
  }
  // Copied now, because the user is moved into the manager on the next line.
  const std::string uid = (*user)->UID;
  m->AddUser(std::move(user).value());
  conn->SetProperty("UID", uid);
  VLOG_INFO("====> User uID = {} arrived ====", uid);
}

void OnConnectionLost(const vorl::ConnPtr& conn) {
  auto prop = conn->GetProperty("UID");
  const std::string uid = prop.ok() ? *prop : std::string();
  ChannelManager* m = GetManager(conn->GetName());
  if (m == nullptr) {
    VLOG_ERROR("server internal error in GetManager");
    return;
  }
  auto user = m->GetUserByPID(uid);
  // Neither an unknown UID nor an empty one has a user to detach.
  if (!user) return;
  user->LostConnection(*m);
  VLOG_INFO("====> User  {}-{} left =====", uid, user->UserName);
}

}  // namespace core
