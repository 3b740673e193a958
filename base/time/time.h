// Time values of the runtime: durations, wall-clock times and tick-clock
// readings, each one signed 64-bit count of microseconds. They carry no time
// zone and no clock identity; arithmetic saturates at +/- Max instead of
// overflowing, except the difference of two instants, which wraps (callers
// only subtract nearby values).
#ifndef BASE_TIME_TIME_H_
#define BASE_TIME_TIME_H_

#include <compare>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace base {

class TimeDelta;

namespace time_internal {

// Outcome of a checked computation; the numbering is the one the conversion
// below interprets.
enum class Validity : uint8_t { kValid = 0, kUnderflow = 1, kOverflow = 2, kInvalid = 3 };

struct CheckedInt64 {
  int64_t value = 0;
  Validity validity = Validity::kValid;
};

// delta + value; an overflowing sum becomes Max or minus Max by the sign of
// the true result (never the int64 minimum).
int64_t SaturatedAdd(TimeDelta delta, int64_t value);
// delta - value with the same rule.
int64_t SaturatedSub(TimeDelta delta, int64_t value);
// valid -> the value; underflow -> minus Max; overflow or invalid -> Max.
TimeDelta FromCheckedNumeric(CheckedInt64 value);

// a - b in two's complement: wraps instead of being undefined on overflow.
constexpr int64_t WrappingSub(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

}  // namespace time_internal

class TimeDelta {
 public:
  constexpr TimeDelta() = default;

  static constexpr TimeDelta FromDays(int64_t days) { return FromHelper(days, kMicrosecondsPerDay); }
  static constexpr TimeDelta FromHours(int64_t h) { return FromHelper(h, kMicrosecondsPerHour); }
  static constexpr TimeDelta FromMinutes(int64_t m) { return FromHelper(m, kMicrosecondsPerMinute); }
  static constexpr TimeDelta FromSeconds(int64_t s) { return FromHelper(s, kMicrosecondsPerSecond); }
  static constexpr TimeDelta FromMilliseconds(int64_t ms) {
    return FromHelper(ms, kMicrosecondsPerMillisecond);
  }
  static constexpr TimeDelta FromMicroseconds(int64_t us) { return TimeDelta(us); }
  static TimeDelta FromSecondsD(double secs);
  static TimeDelta FromMillisecondsD(double ms);
  static constexpr TimeDelta FromInternalValue(int64_t v) { return TimeDelta(v); }

  // The infinite duration.
  static constexpr TimeDelta Max() { return TimeDelta(std::numeric_limits<int64_t>::max()); }

  constexpr int64_t ToInternalValue() const { return delta_; }
  constexpr bool is_zero() const { return delta_ == 0; }
  constexpr bool is_max() const { return delta_ == std::numeric_limits<int64_t>::max(); }

  int InDays() const;
  int InHours() const;
  // The int32 maximum for Max.
  int InMinutes() const;
  double InSecondsF() const;
  int64_t InSeconds() const;
  double InMillisecondsF() const;
  int64_t InMilliseconds() const;
  int64_t InMillisecondsRoundedUp() const;
  int64_t InMicroseconds() const { return delta_; }

  TimeDelta operator+(TimeDelta other) const {
    return TimeDelta(time_internal::SaturatedAdd(*this, other.delta_));
  }
  TimeDelta operator-(TimeDelta other) const {
    return TimeDelta(time_internal::SaturatedSub(*this, other.delta_));
  }
  TimeDelta& operator+=(TimeDelta other) { return *this = *this + other; }
  TimeDelta& operator-=(TimeDelta other) { return *this = *this - other; }
  // Negation saturates too: -(int64 min) is Max.
  TimeDelta operator-() const { return TimeDelta(time_internal::SaturatedSub(TimeDelta(), delta_)); }

  template <typename T>
    requires std::is_arithmetic_v<T>
  TimeDelta operator*(T a) const {
    if constexpr (std::is_floating_point_v<T>) {
      return MultiplyByDouble(static_cast<double>(a));
    } else {
      return MultiplyByInt(static_cast<int64_t>(a));
    }
  }
  template <typename T>
    requires std::is_integral_v<T>
  TimeDelta operator/(T a) const {
    return DivideByInt(static_cast<int64_t>(a));
  }
  template <typename T>
  TimeDelta& operator*=(T a) {
    return *this = *this * a;
  }
  template <typename T>
  TimeDelta& operator/=(T a) {
    return *this = *this / a;
  }
  int64_t operator/(TimeDelta a) const { return delta_ / a.delta_; }
  TimeDelta operator%(TimeDelta a) const { return TimeDelta(delta_ % a.delta_); }

  constexpr auto operator<=>(const TimeDelta&) const = default;

  static constexpr int64_t kMicrosecondsPerMillisecond = 1000;
  static constexpr int64_t kMicrosecondsPerSecond = 1000 * 1000;
  static constexpr int64_t kMicrosecondsPerMinute = 60 * kMicrosecondsPerSecond;
  static constexpr int64_t kMicrosecondsPerHour = 60 * kMicrosecondsPerMinute;
  static constexpr int64_t kMicrosecondsPerDay = 24 * kMicrosecondsPerHour;
  static constexpr int64_t kNanosecondsPerMicrosecond = 1000;

 private:
  friend class Time;
  friend class TimeTicks;
  constexpr explicit TimeDelta(int64_t delta_us) : delta_(delta_us) {}
  // Checked arithmetic: an overflow gives Max or minus Max by its sign.
  TimeDelta MultiplyByInt(int64_t a) const;
  TimeDelta DivideByInt(int64_t a) const;
  TimeDelta MultiplyByDouble(double a) const;
  // Multiplying factory that saturates instead of overflowing.
  static constexpr TimeDelta FromHelper(int64_t value, int64_t unit) {
    int64_t out = 0;
    if (__builtin_mul_overflow(value, unit, &out)) {
      return (value < 0) ? TimeDelta(-std::numeric_limits<int64_t>::max()) : Max();
    }
    return TimeDelta(out);
  }

  int64_t delta_ = 0;
};

template <typename T>
  requires std::is_arithmetic_v<T>
TimeDelta operator*(T a, TimeDelta td) {
  return td * a;
}

// Wall-clock time: microseconds since 1601-01-01 00:00:00 UTC; 0 is null.
class Time {
 public:
  // Microseconds between 1601-01-01 and 1970-01-01.
  static constexpr int64_t kTimeTToMicrosecondsOffset = INT64_C(11644473600000000);

  constexpr Time() = default;

  static Time Now();
  static constexpr Time Max() { return Time(std::numeric_limits<int64_t>::max()); }
  // 0 is the null time (not 1970); the int64 maximum is Max.
  static Time FromTimeT(int64_t seconds_since_1970);
  static constexpr Time FromInternalValue(int64_t us) { return Time(us); }
  // The reading of a wall clock as seconds since 1970: 0 is the null time,
  // +infinity is Max, other values are truncated to whole microseconds.
  static Time FromDoubleT(double seconds_since_1970);
  static Time UnixEpoch() { return Time(kTimeTToMicrosecondsOffset); }

  int64_t ToTimeT() const;
  double ToDoubleT() const;
  constexpr int64_t ToInternalValue() const { return us_; }
  constexpr bool is_null() const { return us_ == 0; }
  constexpr bool is_max() const { return us_ == std::numeric_limits<int64_t>::max(); }

  TimeDelta operator-(Time other) const {
    return TimeDelta(time_internal::WrappingSub(us_, other.us_));
  }
  Time operator+(TimeDelta d) const { return Time(time_internal::SaturatedAdd(d, us_)); }
  Time operator-(TimeDelta d) const { return Time(-time_internal::SaturatedSub(d, us_)); }
  Time& operator+=(TimeDelta d) { return *this = *this + d; }
  Time& operator-=(TimeDelta d) { return *this = *this - d; }
  constexpr auto operator<=>(const Time&) const = default;

 private:
  constexpr explicit Time(int64_t us) : us_(us) {}
  int64_t us_ = 0;
};

// Readings of the monotonic tick clock; 0 is null ("run as soon as possible"
// for a queued task).
class TimeTicks {
 public:
  constexpr TimeTicks() = default;

  static TimeTicks Now();
  // The tick value that stands for 1970-01-01 00:00:00 UTC. Computed once per
  // process from both clocks; later wall-clock changes do not move it.
  static TimeTicks UnixEpoch();
  static constexpr TimeTicks FromInternalValue(int64_t us) { return TimeTicks(us); }

  constexpr int64_t ToInternalValue() const { return ticks_; }
  constexpr bool is_null() const { return ticks_ == 0; }
  constexpr bool is_max() const { return ticks_ == std::numeric_limits<int64_t>::max(); }

  TimeDelta operator-(TimeTicks other) const {
    return TimeDelta(time_internal::WrappingSub(ticks_, other.ticks_));
  }
  TimeTicks operator+(TimeDelta d) const { return TimeTicks(time_internal::SaturatedAdd(d, ticks_)); }
  TimeTicks operator-(TimeDelta d) const { return TimeTicks(-time_internal::SaturatedSub(d, ticks_)); }
  TimeTicks& operator+=(TimeDelta d) { return *this = *this + d; }
  TimeTicks& operator-=(TimeDelta d) { return *this = *this - d; }
  constexpr auto operator<=>(const TimeTicks&) const = default;

 private:
  constexpr explicit TimeTicks(int64_t us) : ticks_(us) {}
  int64_t ticks_ = 0;
};

// Tick readings used only to stamp trace events; same clock as TimeTicks.
class TraceTicks {
 public:
  constexpr TraceTicks() = default;
  static TraceTicks Now();
  static constexpr TraceTicks FromInternalValue(int64_t us) { return TraceTicks(us); }
  constexpr int64_t ToInternalValue() const { return ticks_; }
  constexpr bool is_null() const { return ticks_ == 0; }
  TimeDelta operator-(TraceTicks other) const {
    return TimeDelta::FromMicroseconds(time_internal::WrappingSub(ticks_, other.ticks_));
  }
  constexpr auto operator<=>(const TraceTicks&) const = default;

 private:
  constexpr explicit TraceTicks(int64_t us) : ticks_(us) {}
  int64_t ticks_ = 0;
};

}  // namespace base

#endif  // BASE_TIME_TIME_H_
