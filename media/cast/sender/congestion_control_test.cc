#include "media/cast/sender/congestion_control.h"

#include <gtest/gtest.h>

#include <memory>

#include "base/time/simple_test_tick_clock.h"

namespace media {
namespace cast {
namespace {

base::TimeDelta Ms(int64_t ms) { return base::TimeDelta::FromMilliseconds(ms); }

class CongestionControlTest : public ::testing::Test {
 protected:
  CongestionControlTest() {
    clock_.Advance(base::TimeDelta::FromSeconds(100));
    control_ = std::make_unique<AdaptiveCongestionControl>(&clock_, 5000000, 1000000, 30);
    control_->UpdateTargetPlayoutDelay(Ms(100));
  }
  // Sends `frames` frames of `bits` 33 ms apart, each acknowledged `ack_after`
  // later (or never when negative).
  void Run(uint32_t first_id, int frames, uint64_t bits, base::TimeDelta ack_after) {
    for (int i = 0; i < frames; ++i) {
      control_->SendFrameToTransport(first_id + i, bits, clock_.NowTicks());
      if (ack_after >= base::TimeDelta()) control_->AckFrame(first_id + i, clock_.NowTicks() + ack_after);
      clock_.Advance(Ms(33));
    }
  }

  base::SimpleTestTickClock clock_;
  std::unique_ptr<AdaptiveCongestionControl> control_;
};

TEST_F(CongestionControlTest, FreshControllerAnswersMinimumOverTheBufferFraction) {
  EXPECT_EQ(1111111u, control_->GetBitrate(clock_.NowTicks() + Ms(100), Ms(100)));
  // No time left to catch up: fraction 0, so the minimum.
  EXPECT_EQ(1000000u, control_->GetBitrate(clock_.NowTicks(), Ms(100)));
  EXPECT_EQ(1000000u, control_->GetBitrate(clock_.NowTicks() - Ms(50), Ms(100)));
  // A fraction above 1 is cut to 1.
  EXPECT_EQ(1111111u, control_->GetBitrate(clock_.NowTicks() + Ms(1000), Ms(100)));
}

TEST_F(CongestionControlTest, SmoothedRoundTrip) {
  control_->UpdateRtt(Ms(80));
  EXPECT_EQ(Ms(10), control_->rtt_for_testing());
  control_->UpdateRtt(Ms(80));
  EXPECT_EQ(base::TimeDelta::FromMicroseconds(18750), control_->rtt_for_testing());
}

TEST_F(CongestionControlTest, HistorySizeFollowsDelayTimesRate) {
  struct Row {
    const char* name;
    int64_t delay_ms;
    double fps;
    size_t size;
  } rows[] = {{"400 ms at 30", 400, 30, 113}, {"400 ms at 60", 400, 60, 125}, {"5 s at 30 hits the cap", 5000, 30, 220}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    AdaptiveCongestionControl control(&clock_, 5000000, 1000000, r.fps);
    control.UpdateTargetPlayoutDelay(Ms(r.delay_ms));
    EXPECT_EQ(r.size, control.history_size_for_testing());
  }
}

TEST_F(CongestionControlTest, RateFollowsMeasuredThroughputWithinTheLimits) {
  // 100 kbit frames acknowledged 10 ms after sending: 10 Mbit/s gets
  // through, so the maximum is answered.
  Run(0, 60, 100000, Ms(10));
  EXPECT_EQ(5000000u, control_->GetBitrate(clock_.NowTicks() + Ms(100), Ms(100)));
  // Acknowledged at a limited rate: each 66 kbit frame takes the whole frame
  // interval, about 2 Mbit/s.
  auto slow = std::make_unique<AdaptiveCongestionControl>(&clock_, 5000000, 500000, 30);
  slow->UpdateTargetPlayoutDelay(Ms(100));
  control_ = std::move(slow);
  Run(0, 200, 66000, Ms(33));
  uint32_t rate = control_->GetBitrate(clock_.NowTicks() + Ms(100), Ms(100));
  EXPECT_GT(rate, 1500000u);
  EXPECT_LT(rate, 2600000u);
}

TEST_F(CongestionControlTest, AckStopsAtTheFirstUnsentFrame) {
  Run(0, 3, 1000, Ms(-1));
  control_->AckFrame(10, clock_.NowTicks());
  EXPECT_EQ(2u, control_->last_acked_frame_for_testing());
  EXPECT_EQ(3000u, control_->acked_bits_in_history_for_testing());
  // Not newer than the last acknowledged: nothing changes.
  control_->AckFrame(1, clock_.NowTicks());
  EXPECT_EQ(2u, control_->last_acked_frame_for_testing());
}

// Lost frames pruned from the history were never acknowledged: pruning must
// not take their size off the acknowledged bits (an unsigned wrap would make
// the controller answer its maximum exactly when frames are lost).
TEST_F(CongestionControlTest, PruningUnacknowledgedFramesKeepsTheMinimumUnderLoss) {
  Run(0, 5, 100000, Ms(10));
  Run(5, 300, 100000, Ms(-1));
  EXPECT_LE(control_->history_entries_for_testing(), 220u);
  EXPECT_EQ(0u, control_->acked_bits_in_history_for_testing());
  EXPECT_EQ(1000000u, control_->GetBitrate(clock_.NowTicks() + Ms(100), Ms(100)));
}

TEST(FixedCongestionControlTest, AnswersItsRateWhateverHappens) {
  std::unique_ptr<CongestionControl> fixed(NewFixedCongestionControl(128000));
  fixed->UpdateRtt(base::TimeDelta::FromSeconds(1));
  fixed->SendFrameToTransport(0, 1, base::TimeTicks());
  fixed->AckFrame(0, base::TimeTicks());
  EXPECT_EQ(128000u, fixed->GetBitrate(base::TimeTicks(), base::TimeDelta()));
}

}  // namespace
}  // namespace cast
}  // namespace media
