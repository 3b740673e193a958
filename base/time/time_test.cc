/*
 * Checks microsecond arithmetic at its limits, unit conversions and the link between the two
 * clocks. Table rows compute their results first, then a loop compares raw counts, with
 * SCOPED_TRACE naming the failing row. Two edge rules are kept apart: adding or scaling durations
 * stops at plus or minus kMax, while subtracting two instants wraps. Tests that read the real
 * clocks assert bounds or properties that hold for ordinary readings, not exact times.
 */
#include "base/time/time.h"

#include <cmath>
#include <limits>

#include "base/time/default_tick_clock.h"
#include "gtest/gtest.h"

namespace base {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
// One below -kMax, the lowest saturated result, so it serves as an input that saturation itself
// does not produce.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(TimeDeltaTest, IntegerConversionsTruncateAndSaturateOnlyForMax) {
  struct Case {
    const char* name;
    int64_t us;
    int64_t ms, s;
    int minutes;
  } cases[] = {
      {"zero", 0, 0, 0, 0},
      {"negative truncates toward zero", -1500, -1, 0, 0},
      {"positive", 61'500'000, 61'500, 61, 1},
      {"minus max converts like any number", -kMax, -kMax / 1000, -kMax / 1000000,
       static_cast<int>(-kMax / 60'000'000)},
      {"max", kMax, kMax, kMax, std::numeric_limits<int>::max()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TimeDelta d = TimeDelta::FromMicroseconds(c.us);
    EXPECT_EQ(c.us, d.InMicroseconds());
    EXPECT_EQ(c.ms, d.InMilliseconds());
    EXPECT_EQ(c.s, d.InSeconds());
    EXPECT_EQ(c.minutes, d.InMinutes());
  }
  // Max has no finite floating value, so it becomes infinity. Ordinary values keep the fraction
  // that the integer conversions drop: -1500 us is -1.5 ms here but -1 from InMilliseconds.
  EXPECT_TRUE(std::isinf(TimeDelta::Max().InSecondsF()));
  EXPECT_TRUE(std::isinf(TimeDelta::Max().InMillisecondsF()));
  EXPECT_DOUBLE_EQ(-1.5, TimeDelta::FromMicroseconds(-1500).InMillisecondsF());
}

// In the product rows the factory does not saturate: 2^40 seconds is about 1.1e18 us, which fits
// in int64, so the overflow happens in operator*. The kMin / -1 row has the true quotient 2^63,
// one more than kMax, which a plain int64 division cannot represent.
TEST(TimeDeltaTest, SaturatingArithmetic) {
  struct Case {
    const char* name;
    TimeDelta got;
    int64_t want;
  } cases[] = {
      {"max + 1", TimeDelta::Max() + TimeDelta::FromMicroseconds(1), kMax},
      {"-max - 2 never reaches int64 min", -TimeDelta::Max() - TimeDelta::FromMicroseconds(2), -kMax},
      {"plain add", TimeDelta::FromSeconds(1) + TimeDelta::FromMilliseconds(5), 1'005'000},
      {"sub of int64 min", TimeDelta() - TimeDelta::FromMicroseconds(kMin), kMax},
      {"product overflow positive", TimeDelta::FromSeconds(1LL << 40) * (1LL << 40), kMax},
      {"product overflow negative", TimeDelta::FromSeconds(-(1LL << 40)) * (1LL << 40), -kMax},
      {"most negative / -1", TimeDelta::FromMicroseconds(kMin) / -1, kMax},
      {"division", TimeDelta::FromMicroseconds(10) / 3, 3},
      {"double factor", TimeDelta::FromMicroseconds(10) * 2.5, 25},
      {"double +inf", TimeDelta::FromMicroseconds(1) * std::numeric_limits<double>::infinity(), kMax},
      {"double -inf", TimeDelta::FromMicroseconds(1) * -std::numeric_limits<double>::infinity(), -kMax},
      {"double at 2^63", TimeDelta::FromMicroseconds(1) * 9223372036854775808.0, kMax},
      {"double NaN", TimeDelta::FromMicroseconds(1) * std::nan(""), kMax},
      {"seconds factory saturates", TimeDelta::FromSeconds(kMax), kMax},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, c.got.InMicroseconds());
  }
}

TEST(TimeDeltaTest, SaturationHelpers) {
  using time_internal::Validity;
  EXPECT_EQ(kMax, time_internal::SaturatedAdd(TimeDelta::Max(), 1));
  // -kMax - 2 is one below kMin, so this really overflows and has to land on -kMax, not kMin.
  EXPECT_EQ(-kMax, time_internal::SaturatedSub(-TimeDelta::Max(), 2));
  EXPECT_EQ(-kMax, time_internal::SaturatedAdd(-TimeDelta::Max(), -5));
  EXPECT_EQ(7, time_internal::SaturatedSub(TimeDelta::FromMicroseconds(10), 3));
  struct Case {
    Validity validity;
    int64_t want;
  } cases[] = {{Validity::kValid, 42}, {Validity::kUnderflow, -kMax}, {Validity::kOverflow, kMax},
               {Validity::kInvalid, kMax}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.validity));
    // The same 42 goes in with each validity, so any other result shows that the value is ignored
    // once it is not kValid.
    EXPECT_EQ(c.want, time_internal::FromCheckedNumeric({42, c.validity}).InMicroseconds());
  }
}

TEST(TimeTest, WallClockConversions) {
  EXPECT_TRUE(Time::FromTimeT(0).is_null());
  EXPECT_TRUE(Time::FromTimeT(kMax).is_max());
  // Zero and the int64 maximum are special values and skip the 1601 offset. An ordinary second
  // gets it: 1 becomes 11644473600000000 + 1000000.
  EXPECT_EQ(Time::kTimeTToMicrosecondsOffset + 1'000'000, Time::FromTimeT(1).ToInternalValue());
  EXPECT_TRUE(Time::FromDoubleT(0.0).is_null());
  EXPECT_TRUE(Time::FromDoubleT(std::numeric_limits<double>::infinity()).is_max());
  EXPECT_EQ(Time::kTimeTToMicrosecondsOffset + 1'500'000, Time::FromDoubleT(1.5).ToInternalValue());
  // The wall clock lies after 2020-01-01.
  EXPECT_GT(Time::Now().ToTimeT(), 1577836800);
}

TEST(TimeTest, DifferenceOfDistantInstantsWrapsInsteadOfBeingUndefined) {
  TimeTicks far_past = TimeTicks::FromInternalValue(kMin);
  TimeTicks far_future = TimeTicks::FromInternalValue(kMax);
  // The true difference is 2^64 - 1, which is -1 modulo 2^64; swapping the operands gives 1.
  EXPECT_EQ(-1, (far_future - far_past).InMicroseconds());
  EXPECT_EQ(1, (far_past - far_future).InMicroseconds());
  EXPECT_EQ(-1, (Time::Max() - Time::FromInternalValue(kMin)).InMicroseconds());
}

TEST(TimeTicksTest, AddingMaxSaturatesInsteadOfWrapping) {
  TimeTicks now = TimeTicks::Now();
  EXPECT_TRUE((now + TimeDelta::Max()).is_max());
  // Subtraction is computed as -(d - ticks): kMax + 5 saturates to kMax, and negating that gives
  // -kMax without a second overflow.
  EXPECT_EQ(-kMax, (TimeTicks::FromInternalValue(-5) - TimeDelta::Max()).ToInternalValue());
  // The first subtraction reaches -kMax exactly; the second must stay there.
  EXPECT_EQ(-kMax, (TimeTicks() - TimeDelta::Max() - TimeDelta::Max()).ToInternalValue());
}

TEST(TimeTicksTest, ClocksAdvanceAndUnixEpochIsFixed) {
  TimeTicks a = TimeTicks::Now();
  DefaultTickClock clock;
  TimeTicks b = clock.NowTicks();
  // Equality is allowed because both readings can fall within the same microsecond.
  EXPECT_LE(a, b);
  EXPECT_FALSE(a.is_null());
  TimeTicks epoch = TimeTicks::UnixEpoch();
  EXPECT_EQ(epoch, TimeTicks::UnixEpoch());
  // Now on the tick clock, expressed since 1970, is close to the wall clock.
  int64_t wall_us = Time::Now().ToInternalValue() - Time::kTimeTToMicrosecondsOffset;
  int64_t ticks_us = (TimeTicks::Now() - epoch).InMicroseconds();
  // The two clocks are read one after the other and the wall clock may be adjusted after the epoch
  // is fixed, hence the five-second tolerance.
  EXPECT_LT(std::llabs(wall_us - ticks_us), 5'000'000);
}

}  // namespace
}  // namespace base
