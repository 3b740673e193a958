#include "platform/runloop/timer.h"

namespace platform {

std::shared_ptr<Timer> Timer::create(TimePoint fireDate, Duration interval, Callback callback,
                                     int order) {
  return std::shared_ptr<Timer>(new Timer(fireDate, interval, std::move(callback), order));
}

Timer::Timer(TimePoint fireDate, Duration interval, Callback callback, int order)
    : nextFireDate_(fireDate), interval_(interval), order_(order), callback_(std::move(callback)) {}

Timer::~Timer() = default;

void Timer::setNextFireDate(TimePoint t) {
  if (!valid_) return;
  nextFireDate_ = t;
}

void Timer::setTolerance(Duration tolerance) {
  tolerance_ = tolerance < Duration::zero() ? Duration::zero() : tolerance;
}

void Timer::invalidate() { valid_ = false; }

void Timer::fire(TimePoint now) {
  if (!valid_) return;
  if (!doesRepeat()) {
    // Invalidated before the callout: the callback sees a spent timer and
    // the loop drops it whatever the callback does.
    valid_ = false;
  } else if (nextFireDate_ != kDistantFuture) {
    // Skip every period already missed: the next firing is the first whole
    // interval after `now`, not a burst of catch-up firings.
    const Duration late = now >= nextFireDate_ ? now - nextFireDate_ : Duration::zero();
    const int64_t periods = late / interval_ + 1;
    const Duration step = periods > Duration::max() / interval_ ? Duration::max()
                                                                  : interval_ * periods;
    nextFireDate_ = addSaturated(nextFireDate_, step);
  }
  if (callback_) callback_(*this);
}

}  // namespace platform
