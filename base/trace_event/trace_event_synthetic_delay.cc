/*
 * Holds named delay settings in a fixed registry and fills them from trace configuration entries.
 * Lookup finds or claims a slot by name, and callers may keep the returned pointer because slots
 * are never moved or freed. The registry's lock guards only the claiming of slots, while each
 * delay's own lock guards its duration, mode and counts. TraceLog::SetEnabled applies the entries
 * with the trace log's lock held, so calling back into code that takes that lock would deadlock.
 */
#include "base/trace_event/trace_event_synthetic_delay.h"

#include <atomic>
#include <cstdlib>

#include "base/strings/string_split.h"

namespace base::trace_event {

namespace {
constexpr int kMaxSyntheticDelays = 32;
}  // namespace

// The process's delays: 32 slots named in order, the count published after
// a slot is named and read without the lock by the first search.
class TraceEventSyntheticDelayRegistry {
 public:
  static TraceEventSyntheticDelayRegistry* GetInstance() {
    static TraceEventSyntheticDelayRegistry* const instance = new TraceEventSyntheticDelayRegistry;
    return instance;
  }

  TraceEventSyntheticDelay* GetOrCreateDelay(const std::string& name) {
    // Pairs with the release store below: each slot under the count has its final name, so names
    // can be compared without the lock.
    int delay_count = delay_count_.load(std::memory_order_acquire);
    for (int i = 0; i < delay_count; ++i) {
      if (delays_[i].name_ == name) return &delays_[i];
    }
    AutoLock locked(lock_);
    // Search again under the lock, since another thread may have added this name after the first
    // search; without this, one name could occupy two slots.
    delay_count = delay_count_.load(std::memory_order_acquire);
    for (int i = 0; i < delay_count; ++i) {
      if (delays_[i].name_ == name) return &delays_[i];
    }
    if (delay_count == kMaxSyntheticDelays) return &dummy_delay_;
    delays_[delay_count].Initialize(name);
    // Must follow Initialize. Published earlier, the count would let an unlocked search read a
    // name still being written.
    delay_count_.store(delay_count + 1, std::memory_order_release);
    return &delays_[delay_count];
  }

  void ResetAllDelays() {
    const int delay_count = delay_count_.load(std::memory_order_acquire);
    for (int i = 0; i < delay_count; ++i) {
      delays_[i].SetTargetDuration(TimeDelta());
    }
  }

 private:
  TraceEventSyntheticDelayRegistry() = default;

  Lock lock_;
  TraceEventSyntheticDelay delays_[kMaxSyntheticDelays];
  TraceEventSyntheticDelay dummy_delay_;
  std::atomic<int> delay_count_{0};
};

TraceEventSyntheticDelay::TraceEventSyntheticDelay() = default;

TraceEventSyntheticDelay::~TraceEventSyntheticDelay() = default;

// static
TraceEventSyntheticDelay* TraceEventSyntheticDelay::Lookup(const std::string& name) {
  return TraceEventSyntheticDelayRegistry::GetInstance()->GetOrCreateDelay(name);
}

// Takes no lock: the registry calls it under its own lock, before the slot is visible to other
// threads.
void TraceEventSyntheticDelay::Initialize(const std::string& name) { name_ = name; }

void TraceEventSyntheticDelay::SetTargetDuration(TimeDelta target_duration) {
  AutoLock locked(lock_);
  target_duration_ = target_duration;
  trigger_count_ = 0;
  begin_count_ = 0;
}

void TraceEventSyntheticDelay::SetMode(Mode mode) {
  AutoLock locked(lock_);
  mode_ = mode;
}

TimeDelta TraceEventSyntheticDelay::target_duration() {
  AutoLock locked(lock_);
  return target_duration_;
}

TraceEventSyntheticDelay::Mode TraceEventSyntheticDelay::mode() {
  AutoLock locked(lock_);
  return mode_;
}

void ResetTraceEventSyntheticDelays() { TraceEventSyntheticDelayRegistry::GetInstance()->ResetAllDelays(); }

void ApplySyntheticDelays(const std::vector<std::string>& delays) {
  // Clears durations left by an earlier configuration, which would otherwise persist for names
  // absent from the new list.
  ResetTraceEventSyntheticDelays();
  for (const std::string& entry : delays) {
    std::vector<std::string> tokens;
    SplitString(entry, ';', &tokens);
    TraceEventSyntheticDelay* delay = nullptr;
    for (const std::string& token : tokens) {
      if (token.empty()) continue;
      // The first non-empty field is the name, even if it looks like a number.
      if (!delay) {
        delay = TraceEventSyntheticDelay::Lookup(token);
        continue;
      }
      char* end = nullptr;
      // For "foo;0.5;oneshot", 0.5 becomes 500000 microseconds, while "oneshot" leaves end at the
      // start of the token and falls through to the mode names. Later fields override earlier
      // ones.
      const double target_duration = std::strtod(token.c_str(), &end);
      if (end != token.c_str()) {
        // Whole microseconds; a value beyond the range of TimeDelta (or not
        // a finite number) is ignored rather than converted with undefined
        // behaviour.
        const double microseconds = target_duration * 1e6;
        // NaN fails both comparisons, and 9.2e18 lies just below the int64_t maximum of about
        // 9.22e18, so the cast stays in range. Negative durations are accepted.
        if (microseconds >= -9.2e18 && microseconds <= 9.2e18) {
          delay->SetTargetDuration(TimeDelta::FromMicroseconds(static_cast<int64_t>(microseconds)));
        }
      } else if (token == "static") {
        delay->SetMode(TraceEventSyntheticDelay::STATIC);
      } else if (token == "oneshot") {
        delay->SetMode(TraceEventSyntheticDelay::ONE_SHOT);
      } else if (token == "alternating") {
        delay->SetMode(TraceEventSyntheticDelay::ALTERNATING);
      }
    }
  }
}

}  // namespace base::trace_event
