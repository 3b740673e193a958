#ifndef PLATFORM_RUNLOOP_TIMER_H_
#define PLATFORM_RUNLOOP_TIMER_H_

#include <functional>
#include <memory>

#include "platform/runloop/clock.h"

namespace platform {

class RunLoop;
namespace internal {
class LoopAccess;
}  // namespace internal

// A timer on a run loop: fires its callback once its fire date has come, on
// the thread of the loop it was added to, during a pass of one of its modes.
//
// Repeating timers (interval > 0) then move their fire date on by whole
// intervals past "now": periods missed while the loop was busy or blocked are
// skipped, never fired in a burst. One-shot timers (interval <= 0) are
// invalidated just before their callback runs, so inside the callback
// isValid() is already false; schedule a new timer to fire again.
//
// Owned by its creator through the shared_ptr; loops hold it weakly, so
// dropping the last reference cancels it. The loop holds a strong reference
// while the callback runs, so the callback may drop the owner's reference or
// invalidate the timer.
//
// Fire dates are points on the clock of the loop the timer is added to.
// A timer firing is not a handled source: it never ends a run that asked to
// return after one handled source. Tolerance is recorded but never delays a
// timer past its fire date. All methods belong to the loop's thread.
class Timer : public std::enable_shared_from_this<Timer> {
 public:
  using Callback = std::function<void(Timer&)>;

  static std::shared_ptr<Timer> create(TimePoint fireDate, Duration interval,
                                       Callback callback, int order = 0);

  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer();

  TimePoint nextFireDate() const { return schedule_->nextFireDate; }
  // Moves the next firing to t (kDistantFuture: unarmed until set again).
  // Repeating timers continue at t + interval, t + 2 * interval, ...
  // Ignored once invalidated.
  void setNextFireDate(TimePoint t);

  Duration interval() const { return interval_; }
  bool doesRepeat() const { return interval_ > Duration::zero(); }
  int order() const { return order_; }

  Duration tolerance() const { return tolerance_; }
  // Accepted for callers that allow coalescing; negative values become 0.
  void setTolerance(Duration tolerance);

  // Removes the timer from every loop for good. Idempotent.
  void invalidate();
  bool isValid() const { return schedule_->valid; }

 private:
  friend class RunLoop;
  friend class internal::LoopAccess;

  Timer(TimePoint fireDate, Duration interval, Callback callback, int order);

  // Called by RunLoop when the timer is due at `now`: reschedules or
  // invalidates it, then runs the callback.
  void fire(TimePoint now);

  // The next fire date and validity, in a block of their own that the loop
  // also holds: it looks for the earliest date on every iteration, and
  // reading it there needs no reference to the timer itself. Loop thread.
  struct Schedule {
    TimePoint nextFireDate;
    bool valid = true;
  };
  const std::shared_ptr<const Schedule>& schedule() const { return scheduleView_; }

  const std::shared_ptr<Schedule> schedule_;
  const std::shared_ptr<const Schedule> scheduleView_ = schedule_;
  const Duration interval_;
  Duration tolerance_{0};
  const int order_;
  Callback callback_;
};

}  // namespace platform

#endif  // PLATFORM_RUNLOOP_TIMER_H_
