/*
 * Puts the real clock behind the TickClock interface, so code that takes a TickClock can run on
 * actual time.
 */
#ifndef BASE_TIME_DEFAULT_TICK_CLOCK_H_
#define BASE_TIME_DEFAULT_TICK_CLOCK_H_

#include "base/time/tick_clock.h"

namespace base {

// Reads TimeTicks::Now(). Stateless.
class DefaultTickClock : public TickClock {
 public:
  ~DefaultTickClock() override = default;
  TimeTicks NowTicks() override;
};

}  // namespace base

#endif  // BASE_TIME_DEFAULT_TICK_CLOCK_H_
