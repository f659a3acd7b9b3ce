#pragma once
// The process's limit of open files, raised to what the servers need: a
// low default soft limit (often 1024) would otherwise cap all channels
// together near a thousand connections.
#include <cstdint>

namespace vorl {

struct FdLimit {
  std::uint64_t before = 0;  // soft limit found
  std::uint64_t now = 0;     // soft limit in force afterwards
  std::uint64_t hard = 0;    // hard limit (the most an unprivileged raise reaches)
  bool enough = false;       // now >= what was asked for
};

// Raises the soft RLIMIT_NOFILE to `need`, or to the hard limit when that
// is lower; never lowers it. Main thread, at start-up, before other
// threads open files.
FdLimit RaiseOpenFileLimit(std::uint64_t need);

}  // namespace vorl
