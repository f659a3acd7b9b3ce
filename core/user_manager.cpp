/*
 * Keeps each channel's users in a UID-keyed map behind one shared_mutex, which login handlers mark
 * and the push path lists and messages. Lookups and the push list take the lock shared; add,
 * remove, login and the alarm reset take it exclusively. Sends run only after the lock is
 * released, working from a list of shared_ptrs, so a user removed meanwhile stays alive until its
 * send ends. MgrObj is the process-wide channel list that NewManager fills and GetManager searches
 * linearly.
 */
#include "core/user_manager.h"

namespace core {

std::deque<std::unique_ptr<ChannelManager>> MgrObj;

ChannelManager::ChannelManager(std::string name, std::string bind, std::string province,
                               std::string deviceCode)
    : Name(std::move(name)),
      BindFlag(std::move(bind)),
      Province(std::move(province)),
      DeviceCode(std::move(deviceCode)) {}

ChannelManager& NewManager(std::string name, std::string bind, std::string province,
                           std::string deviceCode) {
  MgrObj.push_back(std::make_unique<ChannelManager>(std::move(name), std::move(bind),
                                                    std::move(province), std::move(deviceCode)));
  // The deque of unique_ptr keeps this reference valid while later managers are appended.
  return *MgrObj.back();
}

ChannelManager* GetManager(std::string_view name) {
  for (const auto& m : MgrObj) {
    // Linear search; with duplicate names the earliest configured manager wins.
    if (m->Name == name) return m.get();
  }
  return nullptr;
}

void ChannelManager::AddUser(std::shared_ptr<core::User> user) {
  // The key is copied before the call so it does not depend on evaluation order with the pointer
  // being moved in the same call.
  std::string uid = user->UID;
  std::unique_lock lock(pLock);
  User.insert_or_assign(std::move(uid), std::move(user));
}

void ChannelManager::RemoveUserByPID(const std::string& uid) {
  std::shared_ptr<core::User> removed;  // released after the lock
  std::unique_lock lock(pLock);
  if (auto it = User.find(uid); it != User.end()) {
    // Declared before the lock, removed is destroyed after the unlock, so a last reference to the
    // user drops outside pLock.
    removed = std::move(it->second);
    User.erase(it);
  }
}

std::optional<core::User> ChannelManager::GetUserByPID(const std::string& uID) const {
  std::shared_lock lock(pLock);
  auto it = User.find(uID);
  if (it == User.end()) return std::nullopt;
  // The whole User is copied while the shared lock is held, so its fields are consistent with each
  // other.
  return *it->second;
}

std::vector<std::shared_ptr<core::User>> ChannelManager::GetAllUser() const {
  std::vector<std::shared_ptr<core::User>> out;
  std::shared_lock lock(pLock);
  for (const auto& [uid, user] : User) {
    if (user->LoginState && user->AlarmType == "msg") out.push_back(user);
  }
  return out;
}

template <class Send>
void ChannelManager::EachReceiver(Send send) const {
  // GetAllUser takes and releases the lock itself; the returned shared_ptrs keep each user alive
  // for the whole loop.
  for (const auto& user : GetAllUser()) {
    // Checked again just before its turn: a user who left or logged out
    // since the list was taken gets nothing more.
    bool receiver;
    {
      std::shared_lock lock(pLock);
      receiver = user->LoginState && user->AlarmType == "msg";
    }
    // send runs with no lock held.
    if (receiver) send(*user);
  }
}

void ChannelManager::Talk(std::uint32_t msgID, std::string_view msg) const {
  EachReceiver([&](const core::User& user) { user.SendMsg(msgID, msg); });
}

void ChannelManager::TalkBatch(std::uint32_t msgID, std::span<const std::string> msgs) const {
  // An empty batch returns before any user list is taken.
  if (msgs.empty()) return;
  EachReceiver([&](const core::User& user) { user.SendMsgs(msgID, msgs); });
}

base::Status ChannelManager::LoginSuccess(const std::string& UID, const std::string& name,
                                          const std::string& tp) {
  std::unique_lock lock(pLock);
  // The scan includes UID's own entry, so a user already logged in with this name and type is
  // refused a second time.
  for (const auto& [uid, user] : User) {
    if (user->LoginState && user->UserName == name && user->AlarmType == tp) {
      return base::Error(base::ErrorKind::kRefused, "repeat login for the same account");
    }
  }
  auto it = User.find(UID);
  if (it == User.end()) return base::Error(base::ErrorKind::kInternal, "server internal error");
  core::User& user = *it->second;
  user.UserName = name;
  user.AlarmType = tp;
  user.LoginState = true;
  // Under the lock, so the push (which lists users under it) never sends
  // to this connection while it still has a guest's small output cap.
  if (user.Conn) user.Conn->SetStanding(vorl::Standing::Member);
  return base::Status();
}

std::pair<bool, base::Status> ChannelManager::LoginFail(const std::string& UID) {
  std::unique_lock lock(pLock);
  auto it = User.find(UID);
  if (it == User.end()) return {true, base::Error(base::ErrorKind::kInternal, "server internal error")};
  // Pre-increment: counts 1 and 2 keep the connection; the third failure and every later one
  // return true with the refusal.
  if (++it->second->LoginCount < 3) return {false, base::Status()};
  return {true, base::Error(base::ErrorKind::kRefused, "too many attempts, close connect")};
}

void ChannelManager::UpdateAlarmSeq(std::int32_t newSeq) {
  std::unique_lock lock(pLock);
  // Both fields change under the exclusive lock, so a loop pass holding the shared lock never sees
  // the new sequence paired with the old position in a run.
  AlarmSeq.store(newSeq, std::memory_order_relaxed);
  AlarmSeqAfterId.store(0, std::memory_order_relaxed);
}

}  // namespace core
