// Runs the calling thread's run loop in virtual time for message-loop tests:
// the platform loop gets a manual clock, the message loop reads the same
// clock, and whenever the loop is about to block the clock moves one step
// ahead instead of anybody waiting.
#ifndef BASE_TEST_VIRTUAL_TIME_H_
#define BASE_TEST_VIRTUAL_TIME_H_

#include <chrono>
#include <memory>

#include "base/time/run_loop_time.h"
#include "base/time/tick_clock.h"
#include "platform/runloop/manual_clock.h"
#include "platform/runloop/observer.h"
#include "platform/runloop/run_loop.h"
#include "platform/runloop/testing/scoped_manual_clock.h"

namespace base {

class VirtualTime : public TickClock {
 public:
  explicit VirtualTime(std::chrono::microseconds step = std::chrono::milliseconds(1))
      : step_(step) {
    platform::RunLoop& loop = platform::RunLoop::current();
    // Order 100: after the pump's own pre-wait observer (idle work first).
    stepper_ = platform::Observer::create(platform::kActivityBeforeWaiting, true, 100,
                                          [this](platform::Observer&, platform::Activity) {
                                            if (auto_advance_) installed_.clock().advance(step_);
                                          });
    loop.addObserver(stepper_, platform::kCommonModes);
  }
  ~VirtualTime() override {
    platform::RunLoop& loop = platform::RunLoop::current();
    loop.removeObserver(stepper_, platform::kCommonModes);
    stepper_->invalidate();
  }

  TimeTicks NowTicks() override {
    return FromRunLoopTime(installed_.clock().now());
  }
  void Advance(TimeDelta delta) { installed_.clock().advance(ToRunLoopDuration(delta)); }
  // When off, the loop sleeps until the test moves time.
  void set_auto_advance(bool on) { auto_advance_ = on; }

 private:
  // Given back after the stepper is gone (members go after the body).
  platform::testing::ScopedManualClock installed_;
  std::chrono::microseconds step_;
  std::shared_ptr<platform::Observer> stepper_;
  bool auto_advance_ = true;
};

}  // namespace base

#endif  // BASE_TEST_VIRTUAL_TIME_H_
