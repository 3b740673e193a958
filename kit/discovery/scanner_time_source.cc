/*
 * Reads the time and schedules timers on a run loop that is held only weakly, so each call first
 * checks that the loop still exists.
 */
#include "kit/discovery/scanner_time_source.h"

#include <chrono>

#include "platform/runloop/run_loop.h"
#include "platform/runloop/timer.h"

namespace {

class RunLoopTimer final : public LYRScannerTimer {
 public:
  explicit RunLoopTimer(std::shared_ptr<platform::Timer> timer) : timer_(std::move(timer)) {}
  ~RunLoopTimer() override { timer_->invalidate(); }
  void invalidate() override { timer_->invalidate(); }
  bool isValid() const override { return timer_->isValid(); }

 private:
  const std::shared_ptr<platform::Timer> timer_;
};

}  // namespace

platform::Duration LYRSeconds(double seconds) {
  // Goes through duration<double> so that fractions such as 0.25 s survive as far as Duration can
  // hold them.
  return std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(seconds));
}

// shared_from_this() needs the loop to be owned by a shared_ptr already.
LYRRunLoopTimeSource::LYRRunLoopTimeSource(platform::RunLoop& loop)
    : loop_(loop.shared_from_this()) {}

platform::TimePoint LYRRunLoopTimeSource::now() const {
  auto loop = loop_.lock();
  // With the loop gone the clock reads as the default time point.
  return loop ? loop->now() : platform::TimePoint{};
}

std::shared_ptr<LYRScannerTimer> LYRRunLoopTimeSource::schedule(platform::Duration delay,
                                                                platform::Duration interval,
                                                                platform::Duration tolerance,
                                                                std::function<void()> callback) {
  auto loop = loop_.lock();
  // No loop, no timer: callers get null and have to check for it before using the handle.
  if (!loop) return nullptr;
  // The callback is the scanner's weakly bound method: the timer never keeps
  // the scanner alive.
  auto timer = loop->scheduleTimer(
      delay, interval, [callback = std::move(callback)](platform::Timer&) { callback(); },
      platform::kDefaultMode);
  timer->setTolerance(tolerance);
  return std::make_shared<RunLoopTimer>(std::move(timer));
}
