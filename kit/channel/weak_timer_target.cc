#include "kit/channel/weak_timer_target.h"

#include <algorithm>

platform::Duration LYRTimerInterval(double seconds) {
  constexpr double kMinimumSeconds = 0.0001;
  // Beyond a century a timer is as good as never; this also keeps the
  // conversion to nanoseconds in range.
  constexpr double kMaximumSeconds = 100.0 * 365 * 24 * 3600;
  if (!(seconds >= kMinimumSeconds)) seconds = kMinimumSeconds;
  seconds = std::min(seconds, kMaximumSeconds);
  return std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(seconds));
}

void lyr_setTolerance(platform::Timer& timer, double seconds) {
  timer.setTolerance(seconds > 0 ? LYRTimerInterval(seconds) : platform::Duration::zero());
}
