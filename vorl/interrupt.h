#pragma once
// Process-wide interrupt (SIGINT) notice. Every waiter is released by one
// interrupt; once it came, later waits return at once. Other signals keep
// their default action.
#include <string>

namespace vorl {

// Starts catching SIGINT. Idempotent. Any thread.
void InstallInterrupt();

// Blocks until the interrupt came; returns the signal's name ("interrupt").
// Installs the catcher first if needed. Any thread.
std::string WaitInterrupt();

// Delivers the interrupt as if SIGINT had come (tests). Any thread.
void RaiseInterrupt();

}  // namespace vorl
