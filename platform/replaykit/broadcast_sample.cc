/*
 * Folds the seconds and nanoseconds of CLOCK_MONOTONIC into one 64-bit count: 2 s and 5 ns give
 * 2000000005.
 */
#include "platform/replaykit/broadcast_sample.h"

#include <time.h>

namespace platform::replaykit {

uint64_t HostTimeNow() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace platform::replaykit
