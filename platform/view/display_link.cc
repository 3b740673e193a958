/*
 * Paces a callback with a repeating run-loop timer. A change of loop, pause state or interval goes
 * through Reschedule(), which replaces the timer, so the next call comes a full interval after the
 * change. The loop is held as a plain pointer and must outlive its use here.
 */
#include "platform/view/display_link.h"

#include <algorithm>
#include <chrono>

namespace platform {

std::shared_ptr<DisplayLink> DisplayLink::create(const Screen& screen, Target target) {
  return std::shared_ptr<DisplayLink>(new DisplayLink(screen, std::move(target)));
}

// A rate that is zero, negative, NaN or above 1000 falls back to 60.
DisplayLink::DisplayLink(const Screen& screen, Target target)
    : refresh_rate_(screen.refreshRate > 0 && screen.refreshRate <= 1000 ? screen.refreshRate : 60),
      target_(std::move(target)) {}

DisplayLink::~DisplayLink() {
  if (timer_) timer_->invalidate();
}

void DisplayLink::addToRunLoop(RunLoop& loop, std::string_view mode) {
  loop_ = &loop;
  mode_ = std::string(mode);
  Reschedule();
}

void DisplayLink::setPaused(bool paused) {
  paused_ = paused;
  Reschedule();
}

void DisplayLink::setFrameInterval(int64_t interval) {
  frame_interval_ = interval;
  Reschedule();
}

void DisplayLink::invalidate() {
  // Nothing sets valid_ back, so later calls to Reschedule() start no timer.
  valid_ = false;
  if (timer_) timer_->invalidate();
  timer_.reset();
  target_ = nullptr;
}

// A fresh timer for the current interval, while added, valid and running.
void DisplayLink::Reschedule() {
  if (timer_) timer_->invalidate();
  timer_.reset();
  if (!valid_ || paused_ || loop_ == nullptr) return;
  // Zero and negative intervals count as 1. At 100 refreshes a second, an interval of 2 gives 20
  // ms.
  const int64_t every = std::clamp<int64_t>(frame_interval_, 1, 1000);
  const Duration interval = std::chrono::duration_cast<Duration>(
      std::chrono::duration<double>(static_cast<double>(every) / refresh_rate_));
  // A strong capture would let the link's own timer keep the link alive.
  std::weak_ptr<DisplayLink> weak = weak_from_this();
  timer_ = Timer::create(loop_->now() + interval, interval, [weak](Timer& timer) {
    if (auto self = weak.lock()) self->Fire(timer);
  });
  loop_->addTimer(timer_, mode_);
}

void DisplayLink::Fire(Timer& timer) {
  (void)timer;
  timestamp_ = std::chrono::duration<double>(loop_->now().time_since_epoch()).count();
  // The target may invalidate this link, or drop the last reference to it.
  auto self = shared_from_this();
  // The copy keeps the running function alive when invalidate() clears target_ from inside the
  // call.
  Target target = target_;
  if (target) target(*this);
}

}  // namespace platform
