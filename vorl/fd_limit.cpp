/*
 * Reads the open-file limits and lifts the soft one toward need; a failed getrlimit returns all
 * zeros with enough false.
 */
#include "vorl/fd_limit.h"

#include <sys/resource.h>

#include <algorithm>

namespace vorl {

FdLimit RaiseOpenFileLimit(std::uint64_t need) {
  FdLimit out;
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return out;
  out.before = rl.rlim_cur;
  out.hard = rl.rlim_max;
  out.now = rl.rlim_cur;
  if (rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur >= need) {
    out.enough = true;
    return out;
  }
  // An infinite hard limit allows need itself; with need 4096, soft 1024 and hard 2048, the soft
  // limit becomes 2048 and enough stays false.
  const rlim_t target = rl.rlim_max == RLIM_INFINITY ? need : std::min<rlim_t>(need, rl.rlim_max);
  if (target > rl.rlim_cur) {
    rlimit raised = rl;
    raised.rlim_cur = target;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) out.now = target;
  }
  out.enough = out.now >= need;
  return out;
}

}  // namespace vorl
