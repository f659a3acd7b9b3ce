#pragma once
// Process-wide interrupt (SIGINT) notice. Every waiter is released by one
// interrupt; once it came, later waits return at once. Other signals keep
// their default action.
#include <string>

namespace vorl {

// Name of the thread that turns SIGINT into the notice. It takes the name
// once the handler is installed, so a thread of that name in
// /proc/<pid>/task/*/comm means SIGINT is caught (tests wait for it).
inline constexpr char kInterruptThreadName[] = "qv-interrupt";

// Starts catching SIGINT. Idempotent. Any thread.
void InstallInterrupt();

// Blocks until the interrupt came; returns the signal's name ("interrupt").
// Installs the catcher first if needed. Any thread.
std::string WaitInterrupt();

// Delivers the interrupt as if SIGINT had come (tests). Any thread.
void RaiseInterrupt();

}  // namespace vorl
