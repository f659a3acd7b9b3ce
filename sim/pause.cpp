/*
 * On Windows, PauseFor waits on a high-resolution waitable timer, one per thread, then spins on
 * the steady clock, yielding, until the deadline has passed. Elsewhere it uses the standard sleep,
 * and IdleForever loops on pause().
 */
#include "sim/pause.h"

#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace sim {

#ifdef _WIN32

namespace {

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
// Supplies the flag when the system headers in use do not define it.
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

// One timer per thread, made on first use; null where the system has no
// high-resolution timers.
HANDLE ThreadTimer() {
  struct Timer {
    HANDLE h = ::CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                        TIMER_ALL_ACCESS);
    ~Timer() {
      if (h != nullptr) ::CloseHandle(h);
    }
  };
  // Each thread gets its own timer, made on that thread's first call and closed when the thread
  // ends.
  thread_local Timer t;
  return t.h;
}

}  // namespace

void PauseFor(std::chrono::nanoseconds d) {
  if (d <= std::chrono::nanoseconds::zero()) return;
  // The deadline is fixed before the timer wait, so the spin below makes up any shortfall, or does
  // the whole wait when there is no timer.
  const auto until = std::chrono::steady_clock::now() + d;
  if (HANDLE timer = ThreadTimer()) {
    LARGE_INTEGER due;
    // A negative due time counts as relative. Rounding up keeps the wait at least d: 150 ns gives
    // 2 units.
    due.QuadPart = -static_cast<LONGLONG>((d.count() + 99) / 100);  // relative, 100 ns units
    if (::SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) != 0) {
      ::WaitForSingleObject(timer, INFINITE);
    }
  }
  while (std::chrono::steady_clock::now() < until) ::SwitchToThread();
}

void IdleForever() {
  for (;;) ::Sleep(INFINITE);
}

#else

void PauseFor(std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); }

void IdleForever() {
  for (;;) ::pause();
}

#endif

}  // namespace sim
