#ifndef PLATFORM_RUNLOOP_CLOCK_H_
#define PLATFORM_RUNLOOP_CLOCK_H_

#include <chrono>
#include <memory>

namespace platform {

class RunLoop;

// Monotonic time throughout: a loop's timers, deadlines and run limits are
// points on its clock, never wall time, so a stepped wall clock moves nothing.
using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::steady_clock::time_point;

// A fire date that is never reached: a timer set to it stays unarmed.
inline constexpr TimePoint kDistantFuture = TimePoint::max();
// A run limit that never expires.
inline constexpr Duration kForever = Duration::max();

// Saturating arithmetic on time points: kDistantFuture and kForever stay
// where they are instead of wrapping.
TimePoint addSaturated(TimePoint t, Duration d);

// Where a run loop reads the time. Production loops use MonotonicClock;
// tests give a loop a ManualClock and move time by hand. now() may be called
// from any thread.
class Clock {
 public:
  virtual ~Clock() = default;

  virtual TimePoint now() const = 0;

  // True when now() reads CLOCK_MONOTONIC itself, so a loop can hand its
  // deadlines to a timerfd as absolute times.
  virtual bool isSystemMonotonic() const { return false; }

  // False for a clock that only moves when told: a loop on it never sleeps
  // towards a deadline (it would never come) and is woken by the clock when
  // time is moved instead.
  virtual bool advancesOnItsOwn() const { return true; }

  // Called by RunLoop::setClock on the loop's thread. A clock that does not
  // advance on its own wakes every attached loop whenever it is moved.
  virtual void attachLoop(const std::shared_ptr<RunLoop>& loop) { (void)loop; }
  virtual void detachLoop(const RunLoop* loop) { (void)loop; }
};

}  // namespace platform

#endif  // PLATFORM_RUNLOOP_CLOCK_H_
