#include "media/cast/sender/internal/missing_sound_tracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>

namespace media {
namespace cast {
namespace internal {
namespace {

// The rule alone, over many streams: normal capture-time jitter with
// nothing missing skips nothing, ever. (The encoder's own table checks the
// same rows through the real encoder on ten streams; a false skip once in a
// few hundred streams only shows over many more, which the rule alone runs
// in a fraction of the time.) Each stream is 30 s of 480-sample buses at
// 48 kHz, its capture times exact but for normal jitter of the row's
// standard deviation; each row runs 200 streams.
struct JitterRow {
  const char* name;
  int sigma_ms;
};

class MissingSoundTrackerJitterTest : public ::testing::TestWithParam<JitterRow> {};

TEST_P(MissingSoundTrackerJitterTest, NothingMissingIsNeverSkipped) {
  constexpr int kRate = 48000;
  constexpr int kBus = 480;
  constexpr int kStreams = 200;
  constexpr int kBuses = 30 * kRate / kBus;
  const base::TimeTicks start = base::TimeTicks() + base::TimeDelta::FromSeconds(100);
  int streams_skipped = 0;
  for (uint32_t seed = 1; seed <= kStreams; ++seed) {
    MissingSoundTracker tracker(kRate, 1024);
    std::mt19937 random(seed);
    std::normal_distribution<double> jitter(0, GetParam().sigma_ms * 1000.0);
    int64_t skipped = 0;
    for (int i = 0; i < kBuses; ++i) {
      const int64_t us = int64_t{i} * kBus * 1000000 / kRate + std::llround(jitter(random));
      skipped += tracker.OnBus(start + base::TimeDelta::FromMicroseconds(us), kBus);
    }
    EXPECT_EQ(0, skipped) << "stream " << seed;
    streams_skipped += skipped != 0;
  }
  std::printf("%s: %d of %d streams skipped sound that was never missing\n", GetParam().name, streams_skipped,
              kStreams);
}

const JitterRow kJitterRows[] = {
    {"Sigma8ms", 8},
    {"Sigma12ms", 12},
};

INSTANTIATE_TEST_SUITE_P(Rows, MissingSoundTrackerJitterTest, ::testing::ValuesIn(kJitterRows),
                         [](const ::testing::TestParamInfo<JitterRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace internal
}  // namespace cast
}  // namespace media
