/*
 * Supplies steady_clock time to run loops.
 */
#include "platform/runloop/monotonic_clock.h"

namespace platform {

std::shared_ptr<MonotonicClock> MonotonicClock::shared() {
  // Concurrent first calls still build only one instance.
  static const auto clock = std::make_shared<MonotonicClock>();
  return clock;
}

TimePoint MonotonicClock::now() const { return std::chrono::steady_clock::now(); }

}  // namespace platform
