#pragma once

#include <chrono>

#include "platform/runloop/manual_clock.h"
#include "platform/runloop/run_loop.h"

namespace platform::testing {

// Moves `clock` on by `seconds` from deadline to deadline, running `loop` at
// each so that every timer fires at its own moment and in order, then once
// more at the end. At most `maxSteps` deadlines are visited, so a timer that
// keeps re-arming at the same moment cannot hold the caller for ever; the
// clock still ends at the target.
inline void advanceThroughDeadlines(RunLoop& loop, ManualClock& clock, double seconds,
                                    int maxSteps) {
  const TimePoint target =
      clock.now() + std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
  for (int step = 0; step < maxSteps; ++step) {
    loop.runOnce();
    auto next = loop.nextDeadline();
    if (!next || *next > target) break;
    if (*next > clock.now()) clock.setNow(*next);
  }
  clock.setNow(target);
  loop.runOnce();
}

}  // namespace platform::testing
