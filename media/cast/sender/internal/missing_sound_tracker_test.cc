#include "media/cast/sender/internal/missing_sound_tracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>

namespace media {
namespace cast {
namespace internal {
namespace {

constexpr int kRate = 48000;
constexpr int kFrame = 1024;

base::TimeTicks Start() { return base::TimeTicks() + base::TimeDelta::FromSeconds(100); }

// The rule alone, over many streams: normal capture-time jitter with
// nothing missing skips nothing (or, under jitter of nearly a frame either
// way, rarely). The encoder's own table checks rows through the real
// encoder on ten streams; a false skip once in a few hundred streams only
// shows over many more, which the rule alone runs in a fraction of the
// time. Each row runs 200 streams whose capture times are exact but for
// normal jitter of the row's standard deviation.
struct JitterRow {
  const char* name;
  int sigma_ms;
  int bus_samples;  // 480 as the desktop source reads, 1024 as the encoder gets
  int seconds;
  int most_streams_skipping;
};

class MissingSoundTrackerJitterTest : public ::testing::TestWithParam<JitterRow> {};

TEST_P(MissingSoundTrackerJitterTest, NothingMissingIsSkippedRarelyIfEver) {
  const JitterRow& row = GetParam();
  constexpr int kStreams = 200;
  const int buses = row.seconds * kRate / row.bus_samples;
  int streams_skipped = 0;
  for (uint32_t seed = 1; seed <= kStreams; ++seed) {
    MissingSoundTracker tracker(kRate, kFrame);
    std::mt19937 random(seed);
    std::normal_distribution<double> jitter(0, row.sigma_ms * 1000.0);
    int64_t skipped = 0;
    for (int i = 0; i < buses; ++i) {
      const int64_t us = int64_t{i} * row.bus_samples * 1000000 / kRate + std::llround(jitter(random));
      skipped += tracker.OnBus(Start() + base::TimeDelta::FromMicroseconds(us), row.bus_samples);
    }
    if (row.most_streams_skipping == 0) {
      EXPECT_EQ(0, skipped) << "stream " << seed;
    }
    streams_skipped += skipped != 0;
  }
  EXPECT_LE(streams_skipped, row.most_streams_skipping);
  std::printf("%s: %d of %d streams skipped sound that was never missing\n", row.name, streams_skipped, kStreams);
}

const JitterRow kJitterRows[] = {
    {"Sigma8ms", 8, 480, 30, 0},
    {"Sigma12ms", 12, 480, 30, 0},
    // Ten-minute streams of the encoder's buses: jitter of nearly a frame
    // either way passes for a lag now and then.
    {"Sigma20msTenMinutes", 20, 1024, 600, 8},
};

INSTANTIATE_TEST_SUITE_P(Rows, MissingSoundTrackerJitterTest, ::testing::ValuesIn(kJitterRows),
                         [](const ::testing::TestParamInfo<JitterRow>& row) { return std::string(row.param.name); });

// Wide jitter while a quarter of the buses never come and nobody says so:
// 100 streams of 30 s of the encoder's 1024-sample buses, normal jitter of
// 8 ms standard deviation. A stream plays late when its clock has skipped
// less than went missing; that is measured at every bus after the first
// half second but the first bus after missing sound (nothing can tell it
// from a late stamp). At most 16 of the 100 streams may ever play more
// than 43 ms late (three frames or more), and none more than 64 ms (four
// or more).
// Sound missing while the level is still being learnt can pass for the
// level (see MissingSoundTracker), so the row runs twice: with buses
// missing from the first on, and from the first second on.
struct LossRow {
  const char* name;
  int missing_from_ms;
};

class MissingSoundTrackerLossTest : public ::testing::TestWithParam<LossRow> {};

TEST_P(MissingSoundTrackerLossTest, AQuarterOfTheBusesNeverComingUnderWideJitter) {
  const LossRow& row = GetParam();
  constexpr int kStreams = 100;
  constexpr int kBuses = 30 * kRate / kFrame;
  int over_43 = 0, over_64 = 0;
  double worst = 0;
  for (uint32_t seed = 1; seed <= kStreams; ++seed) {
    MissingSoundTracker tracker(kRate, kFrame);
    std::mt19937 random(seed);
    std::normal_distribution<double> jitter(0, 8000);
    std::uniform_real_distribution<double> chance(0, 1);
    int64_t skipped = 0, missing = 0, first_sample = -1;
    bool after_missing = false;
    double late = 0;
    for (int i = 0; i < kBuses; ++i) {
      const int64_t sample = int64_t{i} * kFrame;
      const int64_t us = sample * 1000000 / kRate + std::llround(jitter(random));
      if (chance(random) < 0.25 && sample * 1000 >= int64_t{row.missing_from_ms} * kRate) {
        if (first_sample >= 0) {
          missing += kFrame;
          after_missing = true;
        }
        continue;
      }
      if (first_sample < 0) first_sample = sample;
      skipped += tracker.OnBus(Start() + base::TimeDelta::FromMicroseconds(us), kFrame);
      if (sample - first_sample >= kRate / 2 && !after_missing) {
        late = std::max(late, static_cast<double>(missing - skipped) * 1000 / kRate);
      }
      after_missing = false;
    }
    over_43 += late > 43;
    over_64 += late > 64;
    worst = std::max(worst, late);
  }
  std::printf("%s: %d of %d streams more than 43 ms late, %d more than 64 ms, at most %.1f ms\n", row.name,
              over_43, kStreams, over_64, worst);
  EXPECT_LE(over_43, 16);
  EXPECT_EQ(over_64, 0);
}

const LossRow kLossRows[] = {
    {"FromTheFirstBus", 0},
    {"FromTheFirstSecond", 1000},
};

INSTANTIATE_TEST_SUITE_P(Rows, MissingSoundTrackerLossTest, ::testing::ValuesIn(kLossRows),
                         [](const ::testing::TestParamInfo<LossRow>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace internal
}  // namespace cast
}  // namespace media
