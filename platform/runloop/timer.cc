#include "platform/runloop/timer.h"

namespace platform {

std::shared_ptr<Timer> Timer::create(TimePoint fireDate, Duration interval, Callback callback,
                                     int order) {
  return std::shared_ptr<Timer>(new Timer(fireDate, interval, std::move(callback), order));
}

Timer::Timer(TimePoint fireDate, Duration interval, Callback callback, int order)
    : schedule_(std::make_shared<Schedule>(Schedule{fireDate, true})), interval_(interval), order_(order), callback_(std::move(callback)) {}

Timer::~Timer() = default;

void Timer::setNextFireDate(TimePoint t) {
  if (!schedule_->valid) return;
  schedule_->nextFireDate = t;
}

void Timer::setTolerance(Duration tolerance) {
  tolerance_ = tolerance < Duration::zero() ? Duration::zero() : tolerance;
}

void Timer::invalidate() { schedule_->valid = false; }

void Timer::fire(TimePoint now) {
  Schedule& schedule = *schedule_;
  if (!schedule.valid) return;
  if (!doesRepeat()) {
    // Invalidated before the callout: the callback sees a spent timer and
    // the loop drops it whatever the callback does.
    schedule.valid = false;
  } else if (schedule.nextFireDate != kDistantFuture) {
    // Skip every period already missed: the next firing is the first whole
    // interval after `now`, not a burst of catch-up firings.
    const Duration late =
        now >= schedule.nextFireDate ? now - schedule.nextFireDate : Duration::zero();
    const int64_t periods = late / interval_ + 1;
    const Duration step = periods > Duration::max() / interval_ ? Duration::max()
                                                                  : interval_ * periods;
    schedule.nextFireDate = addSaturated(schedule.nextFireDate, step);
  }
  if (callback_) callback_(*this);
}

}  // namespace platform
