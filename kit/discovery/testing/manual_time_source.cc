/*
 * Runs timers against a clock that moves only in advance(). The handle owns its slot and the
 * source lists it weakly, so dropping the handle takes the timer out of later rounds. advance()
 * goes from one due slot to the next and calls back with the clock at that slot's time.
 */
#include "kit/discovery/testing/manual_time_source.h"

#include <algorithm>

struct LYRManualTimeSource::Slot {
  platform::TimePoint fireDate;
  platform::Duration interval;
  std::function<void()> callback;
  bool valid = true;
};

class LYRManualTimeSource::Handle final : public LYRScannerTimer {
 public:
  explicit Handle(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
  ~Handle() override { slot_->valid = false; }
  void invalidate() override { slot_->valid = false; }
  bool isValid() const override { return slot_->valid; }

 private:
  const std::shared_ptr<Slot> slot_;
};

// Starts well past the zero time point, so going back up to 1000 hours from the first reading
// never falls before it.
LYRManualTimeSource::LYRManualTimeSource()
    : now_(platform::TimePoint{} + std::chrono::hours(1000)) {}

std::shared_ptr<LYRScannerTimer> LYRManualTimeSource::schedule(platform::Duration delay,
                                                               platform::Duration interval,
                                                               platform::Duration tolerance,
                                                               std::function<void()> callback) {
  (void)tolerance;
  auto slot = std::make_shared<Slot>();
  slot->fireDate = now_ + std::max(delay, platform::Duration::zero());
  slot->interval = interval;
  slot->callback = std::move(callback);
  std::erase_if(slots_, [](const auto& weak) { return weak.expired(); });
  slots_.push_back(slot);
  return std::make_shared<Handle>(std::move(slot));
}

void LYRManualTimeSource::advance(platform::Duration by) {
  const platform::TimePoint target = now_ + by;
  // The list is scanned anew each round, so a timer that a callback sets within the target time
  // fires in the same call. A timer every 5 s and a one-shot at 7 s, advanced by 10 s, fire at 5,
  // 7 and 10.
  for (;;) {
    std::shared_ptr<Slot> next;
    for (const auto& weak : slots_) {
      auto slot = weak.lock();
      if (!slot || !slot->valid || slot->fireDate > target) continue;
      // Strictly less, so of two slots due together the one listed first wins.
      if (!next || slot->fireDate < next->fireDate) next = slot;
    }
    if (!next) break;
    now_ = std::max(now_, next->fireDate);
    // Rearmed or ended before the callback runs, so a callback sees its one-shot as invalid and
    // may cancel its own repeating timer.
    if (next->interval > platform::Duration::zero()) {
      next->fireDate += next->interval;
    } else {
      next->valid = false;
    }
    auto callback = next->callback;
    callback();
  }
  now_ = target;
}

size_t LYRManualTimeSource::liveTimers() const {
  return static_cast<size_t>(std::count_if(slots_.begin(), slots_.end(), [](const auto& weak) {
    auto slot = weak.lock();
    return slot && slot->valid;
  }));
}
