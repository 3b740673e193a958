/*
 * Implements time values as signed 64-bit microsecond counts whose arithmetic saturates instead of
 * wrapping. Scaling and conversion from floating point record their outcome in a CheckedInt64,
 * which FromCheckedNumeric turns into a value or plus or minus Max; the accessors then treat Max
 * as infinite. Clock readings share one helper: the realtime clock feeds Time, shifted from 1970
 * to its own origin, and the monotonic clock feeds both tick types.
 */
#include "base/time/time.h"

#include <time.h>

#include <cmath>

namespace base {

namespace {

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();

// Converts a double microsecond count with the checks a checked conversion
// makes: at or above 2^63 (including +infinity) and NaN give Max, at or below
// -2^63 minus Max.
TimeDelta FromDouble(double us) {
  time_internal::CheckedInt64 checked;
  // NaN is tested first: it fails both range comparisons and would otherwise reach the cast, which
  // is undefined for it.
  if (std::isnan(us)) {
    checked.validity = time_internal::Validity::kInvalid;
  } else if (us >= 9223372036854775808.0) {
    checked.validity = time_internal::Validity::kOverflow;
  } else if (us <= -9223372036854775808.0) {
    checked.validity = time_internal::Validity::kUnderflow;
  } else {
    // Drops the fraction toward zero: 1.9 gives 1 and -1.9 gives -1.
    checked.value = static_cast<int64_t>(us);
  }
  return time_internal::FromCheckedNumeric(checked);
}

int64_t ReadClockMicroseconds(clockid_t clock) {
  // clock_gettime on these clocks is served by the vDSO: no system call.
  timespec ts;
  clock_gettime(clock, &ts);
  // The seconds are widened before the multiplication so that a 32-bit time_t cannot overflow;
  // 1,999 ns count as 1 us.
  return static_cast<int64_t>(ts.tv_sec) * TimeDelta::kMicrosecondsPerSecond +
         ts.tv_nsec / TimeDelta::kNanosecondsPerMicrosecond;
}

}  // namespace

namespace time_internal {

int64_t SaturatedAdd(TimeDelta delta, int64_t value) {
  int64_t result = 0;
  if (!__builtin_add_overflow(delta.InMicroseconds(), value, &result)) return result;
  // A sum overflows only when both operands have the same sign, so the sign of value tells the
  // direction.
  return value > 0 ? kInt64Max : -kInt64Max;
}

int64_t SaturatedSub(TimeDelta delta, int64_t value) {
  int64_t result = 0;
  if (!__builtin_sub_overflow(delta.InMicroseconds(), value, &result)) return result;
  // Here the direction is reversed: subtracting -1 from kInt64Max overflows upwards and stays at
  // kInt64Max.
  return value < 0 ? kInt64Max : -kInt64Max;
}

TimeDelta FromCheckedNumeric(CheckedInt64 value) {
  switch (value.validity) {
    case Validity::kValid:
      return TimeDelta::FromMicroseconds(value.value);
    case Validity::kUnderflow:
      return -TimeDelta::Max();
    case Validity::kOverflow:
    case Validity::kInvalid:
      return TimeDelta::Max();
  }
  return TimeDelta::Max();
}

}  // namespace time_internal

// TimeDelta ------------------------------------------------------------------

TimeDelta TimeDelta::FromSecondsD(double secs) { return FromDouble(secs * kMicrosecondsPerSecond); }

TimeDelta TimeDelta::FromMillisecondsD(double ms) {
  return FromDouble(ms * kMicrosecondsPerMillisecond);
}

// Truncates toward zero, so 47 hours give 1 day. The largest finite count is about 107 million
// days, which fits an int.
int TimeDelta::InDays() const {
  if (is_max()) return std::numeric_limits<int>::max();
  return static_cast<int>(delta_ / kMicrosecondsPerDay);
}

int TimeDelta::InHours() const {
  if (is_max()) return std::numeric_limits<int>::max();
  return static_cast<int>(delta_ / kMicrosecondsPerHour);
}

int TimeDelta::InMinutes() const {
  if (is_max()) return std::numeric_limits<int>::max();
  return static_cast<int>(delta_ / kMicrosecondsPerMinute);
}

double TimeDelta::InSecondsF() const {
  if (is_max()) return std::numeric_limits<double>::infinity();
  return static_cast<double>(delta_) / kMicrosecondsPerSecond;
}

int64_t TimeDelta::InSeconds() const {
  if (is_max()) return kInt64Max;
  return delta_ / kMicrosecondsPerSecond;
}

double TimeDelta::InMillisecondsF() const {
  if (is_max()) return std::numeric_limits<double>::infinity();
  return static_cast<double>(delta_) / kMicrosecondsPerMillisecond;
}

int64_t TimeDelta::InMilliseconds() const {
  if (is_max()) return kInt64Max;
  return delta_ / kMicrosecondsPerMillisecond;
}

int64_t TimeDelta::InMillisecondsRoundedUp() const {
  if (is_max()) return kInt64Max;
  int64_t ms = delta_ / kMicrosecondsPerMillisecond;
  // Division already rounds negative values up, so only positive remainders need the step: 1,001
  // us give 2 ms, while -1,500 us give -1.
  if (delta_ > 0 && delta_ % kMicrosecondsPerMillisecond != 0) ++ms;
  return ms;
}

TimeDelta TimeDelta::MultiplyByInt(int64_t a) const {
  time_internal::CheckedInt64 checked;
  if (__builtin_mul_overflow(delta_, a, &checked.value)) {
    // An overflow means that neither factor is zero, so differing signs put the true product below
    // the range and equal signs above it. The wrapped value is ignored once validity is set.
    checked.validity = ((delta_ < 0) != (a < 0)) ? time_internal::Validity::kUnderflow
                                                  : time_internal::Validity::kOverflow;
  }
  return time_internal::FromCheckedNumeric(checked);
}

TimeDelta TimeDelta::DivideByInt(int64_t a) const {
  time_internal::CheckedInt64 checked;
  // Division by zero yields Max whatever the sign of the duration.
  if (a == 0) {
    checked.validity = time_internal::Validity::kInvalid;
  } else if (a == -1 && delta_ == std::numeric_limits<int64_t>::min()) {
    // The quotient would be 2^63, one more than the type holds, and the division itself is
    // undefined.
    checked.validity = time_internal::Validity::kOverflow;
  } else {
    checked.value = delta_ / a;
  }
  return time_internal::FromCheckedNumeric(checked);
}

// Counts beyond 2^53 lose exactness in the double; zero times infinity is NaN and gives Max.
TimeDelta TimeDelta::MultiplyByDouble(double a) const { return FromDouble(static_cast<double>(delta_) * a); }

// Time -----------------------------------------------------------------------

Time Time::Now() {
  return Time(ReadClockMicroseconds(CLOCK_REALTIME) + kTimeTToMicrosecondsOffset);
}

Time Time::FromTimeT(int64_t t) {
  // Zero stands for the null time rather than for 1970, and ToTimeT maps null back to 0.
  if (t == 0) return Time();
  if (t == kInt64Max) return Max();
  int64_t us = 0;
  if (__builtin_mul_overflow(t, TimeDelta::kMicrosecondsPerSecond, &us) ||
      __builtin_add_overflow(us, kTimeTToMicrosecondsOffset, &us)) {
    // Out of range for the representation: clamp instead of wrapping.
    return t > 0 ? Max() : Time(-kInt64Max);
  }
  return Time(us);
}

Time Time::FromDoubleT(double seconds) {
  if (seconds == 0) return Time();
  if (std::isinf(seconds) && seconds > 0) return Max();
  TimeDelta since_1970 = FromDouble(seconds * TimeDelta::kMicrosecondsPerSecond);
  // since_1970 may already be Max, where a plain addition of a positive offset would overflow.
  return Time(time_internal::SaturatedAdd(since_1970, kTimeTToMicrosecondsOffset));
}

int64_t Time::ToTimeT() const {
  if (is_null()) return 0;
  if (is_max()) return kInt64Max;
  // Truncates toward zero, so half a second before 1970 also gives 0, not -1.
  return (us_ - kTimeTToMicrosecondsOffset) / TimeDelta::kMicrosecondsPerSecond;
}

double Time::ToDoubleT() const {
  if (is_null()) return 0;
  if (is_max()) return std::numeric_limits<double>::infinity();
  return static_cast<double>(us_ - kTimeTToMicrosecondsOffset) / TimeDelta::kMicrosecondsPerSecond;
}

// TimeTicks ------------------------------------------------------------------

TimeTicks TimeTicks::Now() { return TimeTicks(ReadClockMicroseconds(CLOCK_MONOTONIC)); }

TimeTicks TimeTicks::UnixEpoch() {
  // Computed by the first caller; concurrent first callers agree on one value
  // (the initialisation of a function-local static is serialised).
  static const TimeTicks epoch = [] {
    TimeTicks ticks = TimeTicks::Now();
    Time now = Time::Now();
    TimeDelta since_1970 =
        TimeDelta::FromMicroseconds(now.ToInternalValue() - Time::kTimeTToMicrosecondsOffset);
    // Equals ticks minus since_1970, the tick value that 1970 would have had: with ticks at 500
    // and since_1970 at 2,000 it is -1,500. Later changes of the wall clock do not move it.
    return TimeTicks(-time_internal::SaturatedSub(since_1970, ticks.ticks_));
  }();
  return epoch;
}

// Uses the same clock as TimeTicks, so the two kinds of reading line up.
TraceTicks TraceTicks::Now() { return TraceTicks(ReadClockMicroseconds(CLOCK_MONOTONIC)); }

}  // namespace base
