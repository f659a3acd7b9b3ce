#pragma once
// Per-channel state: fixed settings, the connected users of the channel's
// server and the alarm sequence of its real-time loop; and the global list
// of all channels.
//
// Lock rules for pLock: never held while sending on a connection, never
// together with another channel's lock, and not re-entrant: no operation of
// a manager may be called while holding that manager's pLock (that includes
// the callable given to WithReadLock).
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "core/user.h"

namespace core {

class ChannelManager {
 public:
  using UserMap = std::unordered_map<std::string, std::shared_ptr<core::User>>;

  ChannelManager(std::string name, std::string bind, std::string province, std::string deviceCode);
  ChannelManager(const ChannelManager&) = delete;
  ChannelManager& operator=(const ChannelManager&) = delete;

  // Set at creation, never changed: read without the lock.
  const std::string Name;        // the channel's server name
  const std::string BindFlag;    // NE type "#" NE id
  const std::string Province;
  const std::string DeviceCode;

  // Stores the user under its UID, replacing an entry with the same UID.
  // Exclusive lock. Any thread.
  void AddUser(std::shared_ptr<core::User> user);
  // Removes the entry of uid; an absent uid changes nothing. Exclusive lock.
  // Any thread.
  void RemoveUserByPID(const std::string& uid);
  // A copy of the user made under the lock (its Conn designates the same
  // connection), or none. Shared lock. Any thread.
  std::optional<core::User> GetUserByPID(const std::string& uID) const;
  // The users logged in with exactly "msg". Shared lock. Any thread.
  std::vector<std::shared_ptr<core::User>> GetAllUser() const;
  // Sends msg to every user of a fresh GetAllUser list that is, re-checked
  // under the shared lock just before its send, still logged in with "msg".
  // Sends run one after another outside the lock; a failed send does not
  // stop the walk. Any thread.
  void Talk(std::uint32_t msgID, std::string_view msg) const;
  // Talk for several messages at once: one fresh list, and each user still
  // logged in with "msg" at its turn gets all of msgs, in order, as one
  // batch (User::SendMsgs). Any thread.
  void TalkBatch(std::uint32_t msgID, std::span<const std::string> msgs) const;

  // Marks UID logged in as name/tp, and raises its connection to a member's
  // standing, unless a logged-in user of this channel (UID's own included)
  // already has that name and type: "repeat login for the same account";
  // "server internal error" for an unknown UID. Holds the exclusive lock for
  // the whole check-and-mark. Any thread.
  base::Status LoginSuccess(const std::string& UID, const std::string& name, const std::string& tp);
  // Counts one failed login of UID. Returns the close flag: true from the
  // third failure on ("too many attempts, close connect") and for an unknown
  // UID ("server internal error"). Exclusive lock. Any thread.
  std::pair<bool, base::Status> LoginFail(const std::string& UID);
  // Sets the alarm sequence, from the first alarm numbered newSeq on (the
  // loop's position within a run of equal numbers is dropped). Exclusive
  // lock, so it never lands inside a pass of the real-time loop. Any thread.
  void UpdateAlarmSeq(std::int32_t newSeq);

  // What a pass of the real-time loop may touch while WithReadLock holds
  // pLock in shared mode: the alarm sequence with its position within a
  // run, read and stored, and the users (read only). Valid only inside the
  // callable.
  class LockedView {
   public:
    std::int32_t AlarmSeq() const { return m_.AlarmSeq.load(std::memory_order_relaxed); }
    // Row id of the last alarm numbered AlarmSeq() already delivered; 0:
    // none of them.
    std::int64_t AlarmSeqAfterId() const { return m_.AlarmSeqAfterId.load(std::memory_order_relaxed); }
    // Only the channel's one real-time loop stores under the shared lock;
    // UpdateAlarmSeq's exclusive lock keeps it from landing mid-pass.
    void SetAlarmSeq(std::int32_t seq, std::int64_t afterId = 0) {
      m_.AlarmSeq.store(seq, std::memory_order_relaxed);
      m_.AlarmSeqAfterId.store(afterId, std::memory_order_relaxed);
    }
    const UserMap& Users() const { return m_.User; }

   private:
    friend class ChannelManager;
    explicit LockedView(ChannelManager& m) : m_(m) {}
    ChannelManager& m_;
  };

  // Runs fn(LockedView&) with pLock held in shared mode for its whole run and
  // returns its result. fn must not call operations of this manager, nor
  // send on a connection. For the channel's real-time loop. Any thread.
  template <class Fn>
  decltype(auto) WithReadLock(Fn&& fn) {
    std::shared_lock lock(pLock);
    LockedView view(*this);
    return std::forward<Fn>(fn)(view);
  }

 private:
  // Runs send(user) for each "msg" user, the lock not held while sending.
  template <class Send>
  void EachReceiver(Send send) const;

  mutable std::shared_mutex pLock;  // guards User, AlarmSeq(AfterId) and the users' changeable fields
  UserMap User;                     // connected users keyed by UID
  // Next sequence the real-time loop delivers from; 0 until it found a
  // start. Atomic only so that the loop's store under the shared lock is
  // well defined; pLock still orders it against UpdateAlarmSeq.
  std::atomic<std::int32_t> AlarmSeq{0};
  // alarm_seq repeats, so a pass may stop inside a run of equal numbers:
  // the row id of the last alarm numbered AlarmSeq that it delivered, 0
  // when the whole run is still to come. Guarded like AlarmSeq.
  std::atomic<std::int64_t> AlarmSeqAfterId{0};
};

// Every channel's manager in configuration order. Appended to only by
// NewManager during start-up, before the first server exists; read without a
// lock afterwards. Entries never move (deque of unique_ptr) and live until
// the process ends.
extern std::deque<std::unique_ptr<ChannelManager>> MgrObj;

// Creates a manager (no users, AlarmSeq 0) and appends it to MgrObj.
// Start-up thread only, before any server runs.
ChannelManager& NewManager(std::string name, std::string bind, std::string province,
                           std::string deviceCode);

// The first manager of MgrObj named name, or nullptr. Any thread once
// start-up has created all managers.
ChannelManager* GetManager(std::string_view name);

}  // namespace core
