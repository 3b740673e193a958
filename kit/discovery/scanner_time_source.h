#pragma once

#include <functional>
#include <memory>

#include "platform/runloop/clock.h"

namespace platform {
class RunLoop;
class Timer;
}  // namespace platform

// A scheduled firing of a scanner time source. Dropping the handle or
// invalidating it cancels the timer; a one-shot timer is already invalid
// inside its own callback, so the callback may schedule a new one.
class LYRScannerTimer {
 public:
  virtual ~LYRScannerTimer() = default;
  virtual void invalidate() = 0;
  virtual bool isValid() const = 0;
};

// Where the device scanner reads the time and schedules its timers: the
// monotonic clock of its run loop in production. Separate from the loop so
// that a test on a real network (real sockets, real daemon timeouts) can
// still move the scanner's 5 s, 15 s, 30 s and 60 s timings by hand.
// Main thread.
class LYRScannerTimeSource {
 public:
  virtual ~LYRScannerTimeSource() = default;
  virtual platform::TimePoint now() const = 0;
  // Fires `callback` after `delay`, then every `interval` when positive.
  virtual std::shared_ptr<LYRScannerTimer> schedule(platform::Duration delay,
                                                    platform::Duration interval,
                                                    platform::Duration tolerance,
                                                    std::function<void()> callback) = 0;
};

// The calling thread's run loop and its clock (monotonic unless a test set
// a manual one on the loop).
class LYRRunLoopTimeSource final : public LYRScannerTimeSource {
 public:
  explicit LYRRunLoopTimeSource(platform::RunLoop& loop);
  platform::TimePoint now() const override;
  std::shared_ptr<LYRScannerTimer> schedule(platform::Duration delay, platform::Duration interval,
                                            platform::Duration tolerance,
                                            std::function<void()> callback) override;

 private:
  std::weak_ptr<platform::RunLoop> loop_;
};

// Seconds as a duration.
platform::Duration LYRSeconds(double seconds);
