#ifndef BASE_PROFILER_TRACKED_TIME_H_
#define BASE_PROFILER_TRACKED_TIME_H_

#include <cstdint>

#include "base/time/time.h"

namespace tracked_objects {

// A span of profiled time in whole milliseconds (signed 32-bit).
class Duration {
 public:
  Duration() : ms_(0) {}

  static Duration FromMilliseconds(int32_t ms) { return Duration(ms); }
  int32_t InMilliseconds() const { return ms_; }

  bool operator==(const Duration& other) const { return ms_ == other.ms_; }

 private:
  explicit Duration(int32_t ms) : ms_(ms) {}
  int32_t ms_;
};

// A moment in profiled time: the tick clock's milliseconds, cut to 32 bits so
// that a task costs only small integers to tally. The clock wraps about every
// 49.7 days; differences are taken modulo 2^32, so a span across the wrap is
// still right. 0 is the null time ("timing off").
class TrackedTime {
 public:
  TrackedTime() : ms_(0) {}
  explicit TrackedTime(const base::TimeTicks& time)
      : ms_(static_cast<uint32_t>(time.ToInternalValue() /
                                  base::TimeDelta::kMicrosecondsPerMillisecond)) {}

  static TrackedTime FromMilliseconds(uint32_t ms) { return TrackedTime(ms); }
  static TrackedTime Now() { return TrackedTime(base::TimeTicks::Now()); }

  uint32_t ToMilliseconds() const { return ms_; }
  bool is_null() const { return ms_ == 0; }

  // The wrapped difference read as a signed value: unsigned subtraction, so
  // no signed overflow, with the results a 32-bit two's-complement clock
  // would give.
  Duration operator-(const TrackedTime& other) const {
    return Duration::FromMilliseconds(static_cast<int32_t>(ms_ - other.ms_));
  }

  bool operator==(const TrackedTime& other) const { return ms_ == other.ms_; }

 private:
  explicit TrackedTime(uint32_t ms) : ms_(ms) {}
  uint32_t ms_;
};

}  // namespace tracked_objects

#endif  // BASE_PROFILER_TRACKED_TIME_H_
