#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/runloop/run_loop.h"

// A timer target held weakly: forwards a firing to a member function while
// the target lives, and invalidates the timer at the first firing after the
// target is gone, calling nothing. Main thread (the timer's loop thread).
class LYRWeakTimerTarget {
 public:
  template <typename T>
  static std::shared_ptr<LYRWeakTimerTarget> create(std::weak_ptr<T> target,
                                                    void (T::*selector)(platform::Timer&)) {
    return std::shared_ptr<LYRWeakTimerTarget>(new LYRWeakTimerTarget(
        [target = std::move(target), selector](platform::Timer& timer) {
          std::shared_ptr<T> strong = target.lock();
          if (!strong) return false;
          ((*strong).*selector)(timer);
          return true;
        }));
  }

  void timerDidFire(platform::Timer& timer) {
    if (!forward_(timer)) timer.invalidate();
  }

 private:
  explicit LYRWeakTimerTarget(std::function<bool(platform::Timer&)> forward)
      : forward_(std::move(forward)) {}

  std::function<bool(platform::Timer&)> forward_;
};

// Seconds as the run loop's duration; at least 0.1 ms, so a zero or negative
// interval cannot make a repeating timer spin.
platform::Duration LYRTimerInterval(double seconds);

// Schedules a timer on the calling thread's run loop (default mode) firing
// `selector` on `target` after `seconds`, again every `seconds` when
// `repeats`. The timer does not keep the target alive. The caller owns the
// returned timer: dropping it cancels the timer, as for every timer here.
template <typename T>
std::shared_ptr<platform::Timer> lyr_scheduledTimerWithTimeInterval(
    double seconds, std::weak_ptr<T> target, void (T::*selector)(platform::Timer&),
    bool repeats) {
  auto weak_target = LYRWeakTimerTarget::create(std::move(target), selector);
  platform::Duration interval = LYRTimerInterval(seconds);
  return platform::RunLoop::current().scheduleTimer(
      interval, repeats ? interval : platform::Duration::zero(),
      [weak_target](platform::Timer& timer) { weak_target->timerDidFire(timer); });
}

// Sets the timer's tolerance (negative values become 0).
void lyr_setTolerance(platform::Timer& timer, double seconds);
