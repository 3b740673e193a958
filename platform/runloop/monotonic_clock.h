#ifndef PLATFORM_RUNLOOP_MONOTONIC_CLOCK_H_
#define PLATFORM_RUNLOOP_MONOTONIC_CLOCK_H_

#include <memory>

#include "platform/runloop/clock.h"

namespace platform {

// CLOCK_MONOTONIC (std::chrono::steady_clock on Linux). Stateless; one shared
// instance serves every loop that was not given another clock.
class MonotonicClock final : public Clock {
 public:
  static std::shared_ptr<MonotonicClock> shared();

  TimePoint now() const override;
  bool isSystemMonotonic() const override { return true; }
};

}  // namespace platform

#endif  // PLATFORM_RUNLOOP_MONOTONIC_CLOCK_H_
