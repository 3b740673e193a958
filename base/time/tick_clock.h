#ifndef BASE_TIME_TICK_CLOCK_H_
#define BASE_TIME_TICK_CLOCK_H_

#include "base/time/time.h"

namespace base {

// A source of tick-clock readings. Production code hands out a
// DefaultTickClock; tests pass a clock that moves only when told.
class TickClock {
 public:
  virtual ~TickClock() = default;
  virtual TimeTicks NowTicks() = 0;
};

}  // namespace base

#endif  // BASE_TIME_TICK_CLOCK_H_
