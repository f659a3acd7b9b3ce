/*
 * Holds weak references to enrolled connections by id and, when the shared byte total passes the
 * bound, stops connections until it falls back within it. Shed collects the live ones under mu_,
 * reads each one's standing and queued bytes once, sorts guests ahead of the rest and bigger
 * queues first, then stops them in that order.
 */
#include "vorl/send_budget.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "vorl/server_config.h"

namespace vorl {

void SendBudget::Enroll(std::uint64_t id, std::weak_ptr<Sheddable> conn) {
  std::lock_guard lk(mu_);
  conns_[id] = std::move(conn);
}

void SendBudget::Leave(std::uint64_t id) {
  std::lock_guard lk(mu_);
  conns_.erase(id);
}

void SendBudget::Shed() {
  // try_to_lock: a second caller returns at once instead of waiting.
  std::unique_lock shedding(shedMu_, std::try_to_lock);
  if (!shedding.owns_lock() || !Over()) return;
  struct Candidate {
    std::shared_ptr<Sheddable> conn;
    Standing standing;
    std::size_t queued;
  };
  std::vector<Candidate> all;
  {
    // Only collected under the lock: a connection's last reference may go
    // with the vector, and its destructor leaves the budget (takes mu_).
    std::lock_guard lk(mu_);
    all.reserve(conns_.size());
    for (const auto& [id, weak] : conns_) {
      if (auto c = weak.lock()) all.push_back({std::move(c), Standing::Guest, 0});
    }
  }
  for (Candidate& c : all) {
    // Read once here so the sort compares fixed keys, not values that change under it.
    c.standing = c.conn->GetStanding();
    c.queued = c.conn->Queued();
  }
  std::sort(all.begin(), all.end(), [](const Candidate& a, const Candidate& b) {
    if (a.standing != b.standing) return a.standing == Standing::Guest;
    return a.queued > b.queued;
  });
  for (const Candidate& c : all) {
    // Rechecked each time, since stopping a connection releases its bytes at once: total 120,
    // bound 100, first candidate holding 30 leaves 90 and ends the loop.
    if (!Over()) break;
    if (c.queued == 0) continue;
    c.conn->ShedForBound(bound_);
  }
}

const std::shared_ptr<SendBudget>& ProcessSendBudget() {
  // Built on the first call; later changes to the setting do not move the bound.
  static const auto budget = std::make_shared<SendBudget>(Global().SendTotalMaxBytes);
  return budget;
}

}  // namespace vorl
