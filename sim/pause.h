#pragma once
// The simulator's short pauses and its idle wait, with the same meaning on
// Linux and Windows.
#include <chrono>

namespace sim {

// Blocks the calling thread for at least d. On Linux a plain sleep, which
// honours microseconds. On Windows the C++ library's sleep rounds down to
// whole milliseconds (a 10 us sleep returns at once), so a high-resolution
// waitable timer is used there, or, where the system has none, a wait on
// the steady clock that yields the processor. Any thread.
void PauseFor(std::chrono::nanoseconds d);

// Blocks the calling thread for good; the process stays until it is ended
// from outside. Any thread.
[[noreturn]] void IdleForever();

}  // namespace sim
