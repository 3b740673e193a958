#ifndef PLATFORM_RUNLOOP_TESTING_SCOPED_MANUAL_CLOCK_H_
#define PLATFORM_RUNLOOP_TESTING_SCOPED_MANUAL_CLOCK_H_

#include <memory>
#include <utility>

#include "platform/runloop/manual_clock.h"
#include "platform/runloop/run_loop.h"

namespace platform::testing {

// The calling thread's run loop on a manual clock for the object's life;
// its own clock is given back afterwards. Both virtual-time fixtures (the
// kit's, which moves time from deadline to deadline, and the runtime's,
// which steps it whenever the loop would block) stand on it.
class ScopedManualClock {
 public:
  explicit ScopedManualClock(std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>())
      : clock_(std::move(clock)), previous_(RunLoop::current().setClock(clock_)) {}
  ~ScopedManualClock() { RunLoop::current().setClock(previous_); }
  ScopedManualClock(const ScopedManualClock&) = delete;
  ScopedManualClock& operator=(const ScopedManualClock&) = delete;

  ManualClock& clock() const { return *clock_; }
  const std::shared_ptr<ManualClock>& shared() const { return clock_; }

 private:
  std::shared_ptr<ManualClock> clock_;
  std::shared_ptr<Clock> previous_;
};

}  // namespace platform::testing

#endif  // PLATFORM_RUNLOOP_TESTING_SCOPED_MANUAL_CLOCK_H_
