/*
 * Forwards each reading to TimeTicks::Now(), the monotonic clock.
 */
#include "base/time/default_tick_clock.h"

namespace base {

TimeTicks DefaultTickClock::NowTicks() { return TimeTicks::Now(); }

}  // namespace base
