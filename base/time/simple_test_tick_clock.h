#ifndef BASE_TIME_SIMPLE_TEST_TICK_CLOCK_H_
#define BASE_TIME_SIMPLE_TEST_TICK_CLOCK_H_

#include <atomic>

#include "base/time/tick_clock.h"

namespace base {

// A tick clock that moves only when told; safe to read from any thread.
class SimpleTestTickClock : public TickClock {
 public:
  SimpleTestTickClock() = default;
  ~SimpleTestTickClock() override = default;

  TimeTicks NowTicks() override { return TimeTicks::FromInternalValue(now_us_.load()); }
  void Advance(TimeDelta delta) { now_us_ += delta.InMicroseconds(); }
  void SetNowTicks(TimeTicks ticks) { now_us_ = ticks.ToInternalValue(); }

 private:
  std::atomic<int64_t> now_us_{0};
};

}  // namespace base

#endif  // BASE_TIME_SIMPLE_TEST_TICK_CLOCK_H_
