#ifndef BASE_TRACE_EVENT_TRACE_EVENT_SYNTHETIC_DELAY_H_
#define BASE_TRACE_EVENT_TRACE_EVENT_SYNTHETIC_DELAY_H_

#include <string>
#include <vector>

#include "base/synchronization/lock.h"
#include "base/time/time.h"

namespace base::trace_event {

// A named artificial delay that a trace filter can configure ("DELAY(name;
// 0.5;oneshot)"). Process-wide, created on first lookup and never
// destroyed; each guards its settings with its own lock.
class TraceEventSyntheticDelay {
 public:
  enum Mode { STATIC = 0, ONE_SHOT = 1, ALTERNATING = 2 };

  // The delay of that name, created if new; the 33rd distinct name and
  // later get one shared dummy delay.
  static TraceEventSyntheticDelay* Lookup(const std::string& name);

  TraceEventSyntheticDelay(const TraceEventSyntheticDelay&) = delete;
  TraceEventSyntheticDelay& operator=(const TraceEventSyntheticDelay&) = delete;

  // Also zeroes the begin and trigger counts.
  void SetTargetDuration(TimeDelta target_duration);
  void SetMode(Mode mode);
  TimeDelta target_duration();
  Mode mode();
  const std::string& name() const { return name_; }

 private:
  friend class TraceEventSyntheticDelayRegistry;
  TraceEventSyntheticDelay();
  ~TraceEventSyntheticDelay();
  void Initialize(const std::string& name);

  Lock lock_;
  Mode mode_ = STATIC;
  std::string name_;
  int begin_count_ = 0;
  int trigger_count_ = 0;
  TimeDelta target_duration_;
};

// Every delay in use gets duration 0.
void ResetTraceEventSyntheticDelays();

// Resets every delay, then applies entries "name;value;mode..." (as a trace
// configuration holds them): a field that starts with a number sets the
// duration in seconds, "static", "oneshot" and "alternating" the mode.
void ApplySyntheticDelays(const std::vector<std::string>& delays);

}  // namespace base::trace_event

#endif  // BASE_TRACE_EVENT_TRACE_EVENT_SYNTHETIC_DELAY_H_
