/*
 * Clamps time arithmetic by comparing with the limit minus d, before a sum can overflow.
 */
#include "platform/runloop/clock.h"

namespace platform {

TimePoint addSaturated(TimePoint t, Duration d) {
  if (d > Duration::zero() && t > TimePoint::max() - d) return TimePoint::max();
  if (d < Duration::zero() && t < TimePoint::min() - d) return TimePoint::min();
  return t + d;
}

}  // namespace platform
