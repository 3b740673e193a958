// Conversions between the runtime's time values (signed 64-bit microseconds)
// and the run loop's (std::chrono nanoseconds on the monotonic clock). The
// run loop counts a thousand times finer, so a microsecond count beyond about
// 292 years does not fit: every conversion saturates (the infinite duration
// becomes the loop's kForever, anything too large its largest or smallest
// duration) instead of wrapping into the past, where a far-off deadline
// would fire at once and forever.
#ifndef BASE_TIME_RUN_LOOP_TIME_H_
#define BASE_TIME_RUN_LOOP_TIME_H_

#include <chrono>
#include <cstdint>
#include <limits>

#include "base/time/time.h"
#include "platform/runloop/clock.h"

namespace base {

inline platform::Duration ToRunLoopDuration(TimeDelta delta) {
  constexpr int64_t kNanosPerMicro = 1000;
  constexpr int64_t kLimit = std::numeric_limits<platform::Duration::rep>::max() / kNanosPerMicro;
  const int64_t us = delta.InMicroseconds();
  if (us > kLimit) return platform::kForever;
  if (us < -kLimit) return platform::Duration::min();
  return platform::Duration(us * kNanosPerMicro);
}

// A reading of the loop's clock as the runtime's tick value.
inline TimeTicks FromRunLoopTime(platform::TimePoint t) {
  if (t == platform::kDistantFuture) return TimeTicks::FromInternalValue(std::numeric_limits<int64_t>::max());
  return TimeTicks::FromInternalValue(
      std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count());
}

}  // namespace base

#endif  // BASE_TIME_RUN_LOOP_TIME_H_
