#include "platform/runloop/manual_clock.h"

#include <algorithm>

#include "platform/runloop/run_loop.h"

namespace platform {

namespace {
// A day of uptime: far enough from zero that "now - a few hours" stays
// positive, as on a real machine.
constexpr TimePoint kDefaultStart{std::chrono::hours(24)};
}  // namespace

ManualClock::ManualClock() : now_(kDefaultStart) {}

ManualClock::ManualClock(TimePoint start) : now_(start) {}

TimePoint ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void ManualClock::advance(Duration d) {
  if (d <= Duration::zero()) return;
  {
    std::lock_guard lock(mutex_);
    now_ = addSaturated(now_, d);
  }
  wakeAttachedLoops();
}

void ManualClock::setNow(TimePoint t) {
  {
    std::lock_guard lock(mutex_);
    if (t <= now_) return;
    now_ = t;
  }
  wakeAttachedLoops();
}

void ManualClock::attachLoop(const std::shared_ptr<RunLoop>& loop) {
  std::lock_guard lock(mutex_);
  std::erase_if(loops_, [](const std::weak_ptr<RunLoop>& w) { return w.expired(); });
  loops_.push_back(loop);
}

void ManualClock::detachLoop(const RunLoop* loop) {
  std::lock_guard lock(mutex_);
  std::erase_if(loops_, [loop](const std::weak_ptr<RunLoop>& w) {
    auto strong = w.lock();
    return !strong || strong.get() == loop;
  });
}

void ManualClock::wakeAttachedLoops() {
  std::vector<std::shared_ptr<RunLoop>> loops;
  {
    std::lock_guard lock(mutex_);
    for (const auto& w : loops_) {
      if (auto loop = w.lock()) loops.push_back(std::move(loop));
    }
  }
  // Woken outside the lock: a loop's wake-up never calls back into the clock,
  // but its last reference may be dropped here.
  for (const auto& loop : loops) loop->wakeUp();
}

}  // namespace platform
