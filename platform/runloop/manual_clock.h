#ifndef PLATFORM_RUNLOOP_MANUAL_CLOCK_H_
#define PLATFORM_RUNLOOP_MANUAL_CLOCK_H_

#include <memory>
#include <mutex>
#include <vector>

#include "platform/runloop/clock.h"

namespace platform {

// A clock for tests: time stands still until advance() or setNow() moves it.
// Moving it wakes every loop using it, so timers that became due fire on that
// loop's next pass without anybody sleeping. Thread-safe.
class ManualClock final : public Clock {
 public:
  // Starts at an arbitrary fixed point well away from zero, so code that
  // subtracts durations from "now" cannot go below the epoch.
  ManualClock();
  explicit ManualClock(TimePoint start);

  TimePoint now() const override;
  bool advancesOnItsOwn() const override { return false; }

  // Moves time forward by d (a negative d is ignored: time never runs back).
  void advance(Duration d);
  // Moves time to t when t is later than now; otherwise nothing happens.
  void setNow(TimePoint t);

  void attachLoop(const std::shared_ptr<RunLoop>& loop) override;
  void detachLoop(const RunLoop* loop) override;

 private:
  void wakeAttachedLoops();

  mutable std::mutex mutex_;
  TimePoint now_;
  std::vector<std::weak_ptr<RunLoop>> loops_;
};

}  // namespace platform

#endif  // PLATFORM_RUNLOOP_MANUAL_CLOCK_H_
