/*
 * Checks the statistics by feeding events with hand-picked times through a LoggingImpl and reading
 * the resulting dictionary back by name. The test clock moves only when a test advances it, so
 * rates and latencies come out as exact numbers. The estimator stub starts without an offset; a
 * test that wants receiver-side latencies switches it on before logging the events concerned. The
 * last two tests exercise the histogram and the statistic names without the fixture.
 */
#include "media/cast/logging/stats_event_subscriber.h"

#include <gtest/gtest.h>

#include <string>

#include "base/time/simple_test_tick_clock.h"
#include "media/cast/logging/logging_impl.h"

namespace media {
namespace cast {
namespace {

base::TimeDelta Ms(int ms) { return base::TimeDelta::FromMilliseconds(ms); }

// Reports a fixed offset, or none.
class FixedOffsetEstimator : public ReceiverTimeOffsetEstimator {
 public:
  void OnReceiveFrameEvent(const FrameEvent&) override {}
  void OnReceivePacketEvent(const PacketEvent&) override {}
  // The bounds lie 5 ms either side of the offset, so their middle is exact, while using one bound
  // alone would shift receiver latencies by 5 ms.
  bool GetReceiverOffsetBounds(base::TimeDelta* lower, base::TimeDelta* upper) override {
    if (!known) return false;
    *lower = offset - Ms(5);
    *upper = offset + Ms(5);
    return true;
  }
  bool known = false;
  base::TimeDelta offset;
};

class StatsEventSubscriberTest : public ::testing::Test {
 protected:
  StatsEventSubscriberTest() {
    // Starts well past zero, since a zero TimeTicks means unset. RatesCountsAndSenderLatencies
    // repeats these 1000 seconds to find the end of its one-second window, so change both
    // together.
    clock_.Advance(base::TimeDelta::FromSeconds(1000));
    subscriber_ = std::make_unique<StatsEventSubscriber>(VIDEO_EVENT, &clock_, &estimator_);
    logging_.AddRawEventSubscriber(subscriber_.get());
  }
  // The logger was given a raw pointer and subscriber_ is destroyed before logging_, so it must be
  // unregistered while both are alive.
  ~StatsEventSubscriberTest() override { logging_.RemoveRawEventSubscriber(subscriber_.get()); }

  // Takes a fresh snapshot on each call. The result points into stats_, so the next call, also
  // through Stat or StatOr, leaves earlier pointers dangling.
  const base::DictionaryValue* Video() {
    stats_ = subscriber_->GetStats();
    const base::DictionaryValue* video = nullptr;
    EXPECT_TRUE(stats_->GetDictionary("video", &video));
    return video;
  }
  bool Stat(const char* name, double* value) {
    const base::DictionaryValue* video = Video();
    return video && video->GetDouble(name, value);
  }
  double StatOr(const char* name, double missing) {
    double value = missing;
    Stat(name, &value);
    return value;
  }
  base::TimeTicks Now() { return clock_.NowTicks(); }

  base::SimpleTestTickClock clock_;
  FixedOffsetEstimator estimator_;
  LoggingImpl logging_;
  std::unique_ptr<StatsEventSubscriber> subscriber_;
  std::unique_ptr<base::DictionaryValue> stats_;
};

TEST_F(StatsEventSubscriberTest, RatesCountsAndSenderLatencies) {
  // Each round lasts 2 + 8 + 5 + 18 = 33 ms (1000 / 30 truncates to 33), so 30 rounds end at 990
  // ms and the advance after the loop adds the last 10.
  for (uint32_t rtp = 0; rtp < 30; ++rtp) {
    logging_.InsertFrameEvent(Now(), FRAME_CAPTURE_BEGIN, VIDEO_EVENT, rtp, rtp);
    clock_.Advance(Ms(2));
    logging_.InsertCapturedVideoFrameEvent(Now(), rtp, 640, 480);
    clock_.Advance(Ms(8));
    logging_.InsertEncodedFrameEvent(Now(), FRAME_ENCODED, VIDEO_EVENT, rtp, rtp, 1000, false,
                                     1000000, -1, -1);
    clock_.Advance(Ms(5));
    logging_.InsertPacketEvent(Now(), PACKET_SENT_TO_NETWORK, VIDEO_EVENT, rtp, rtp, 0, 0, 1000);
    clock_.Advance(Ms(1000 / 30 - 15));
  }
  // Audio events are ignored by a video subscriber.
  logging_.InsertFrameEvent(Now(), FRAME_CAPTURE_BEGIN, AUDIO_EVENT, 1, 1);
  // Exactly one second after the start.
  clock_.Advance(Ms(1000) - (Now() - (base::TimeTicks() + base::TimeDelta::FromSeconds(1000))));

  EXPECT_DOUBLE_EQ(30, StatOr("CAPTURE_FPS", -1));
  EXPECT_DOUBLE_EQ(30, StatOr("ENCODE_FPS", -1));
  EXPECT_DOUBLE_EQ(30, StatOr("NUM_FRAMES_CAPTURED", -1));
  EXPECT_DOUBLE_EQ(30, StatOr("NUM_PACKETS_SENT", -1));
  // 30 frames of 1000 bytes in one second are 30 * 1000 * 8 / 1000 = 240 kbit/s. Each frame goes
  // out as one packet of the same size, so both rates agree.
  EXPECT_DOUBLE_EQ(240, StatOr("ENCODE_KBPS", -1));
  EXPECT_DOUBLE_EQ(240, StatOr("TRANSMISSION_KBPS", -1));
  EXPECT_DOUBLE_EQ(2, StatOr("AVG_CAPTURE_LATENCY_MS", -1));
  EXPECT_DOUBLE_EQ(8, StatOr("AVG_ENCODE_TIME_MS", -1));
  EXPECT_DOUBLE_EQ(5, StatOr("AVG_QUEUEING_LATENCY_MS", -1));
  double unused;
  EXPECT_FALSE(Stat("DECODE_FPS", &unused));
  EXPECT_FALSE(Stat("AVG_NETWORK_LATENCY_MS", &unused));
  EXPECT_FALSE(Stat("MS_SINCE_LAST_RECEIVER_RESPONSE", &unused));
  EXPECT_TRUE(Stat("FIRST_EVENT_TIME_MS", &unused));

  const base::ListValue* histo = nullptr;
  ASSERT_TRUE(Video()->GetList("ENCODE_TIME_MS_HISTO", &histo));
  ASSERT_EQ(1u, histo->GetSize());
  const base::DictionaryValue* bucket = nullptr;
  ASSERT_TRUE(histo->GetDictionary(0, &bucket));
  int count = 0;
  EXPECT_TRUE(bucket->GetInteger("5-9", &count));
  EXPECT_EQ(30, count);
}

TEST_F(StatsEventSubscriberTest, ReceiverEventsNeedAnOffset) {
  logging_.InsertFrameEvent(Now(), FRAME_CAPTURE_BEGIN, VIDEO_EVENT, 9, 1);
  logging_.InsertEncodedFrameEvent(Now() + Ms(10), FRAME_ENCODED, VIDEO_EVENT, 9, 1, 500, true, 0,
                                   -1, -1);
  logging_.InsertPacketEvent(Now() + Ms(12), PACKET_SENT_TO_NETWORK, VIDEO_EVENT, 9, 1, 0, 0, 500);

  // Without an offset: counted, but no latencies and no response time.
  logging_.InsertPacketEvent(Now() + Ms(1000), PACKET_RECEIVED, VIDEO_EVENT, 9, 1, 0, 0, 500);
  logging_.InsertFrameEvent(Now() + Ms(1000), FRAME_ACK_SENT, VIDEO_EVENT, 9, 1);
  EXPECT_DOUBLE_EQ(1, StatOr("NUM_PACKETS_RECEIVED", -1));
  double unused;
  EXPECT_FALSE(Stat("AVG_NETWORK_LATENCY_MS", &unused));
  EXPECT_FALSE(Stat("AVG_FRAME_LATENCY_MS", &unused));
  EXPECT_FALSE(Stat("MS_SINCE_LAST_RECEIVER_RESPONSE", &unused));

  // The receiver's clock runs 1000 ms ahead.
  estimator_.known = true;
  estimator_.offset = Ms(1000);
  // A new packet id starts its own sent/received pair, apart from packet 0, which was received
  // while no offset was known.
  logging_.InsertPacketEvent(Now() + Ms(12), PACKET_SENT_TO_NETWORK, VIDEO_EVENT, 9, 1, 1, 1, 500);
  logging_.InsertPacketEvent(Now() + Ms(1032), PACKET_RECEIVED, VIDEO_EVENT, 9, 1, 1, 1, 500);
  logging_.InsertFrameEvent(Now() + Ms(1040), FRAME_ACK_SENT, VIDEO_EVENT, 9, 1);
  logging_.InsertFrameEventWithDelay(Now() + Ms(1050), FRAME_PLAYOUT, VIDEO_EVENT, 9, 1, Ms(25));
  clock_.Advance(Ms(100));
  // In ms on the sender's clock, counted from the capture: encoded at 10, packet sent at 12 and
  // received at 32, acknowledged at 40, played at 50. Network is 32 - 12, packet 32 - 10, frame 40
  // - 10 and end to end 50 - 0.
  EXPECT_DOUBLE_EQ(20, StatOr("AVG_NETWORK_LATENCY_MS", -1));
  EXPECT_DOUBLE_EQ(22, StatOr("AVG_PACKET_LATENCY_MS", -1));
  EXPECT_DOUBLE_EQ(30, StatOr("AVG_FRAME_LATENCY_MS", -1));
  EXPECT_DOUBLE_EQ(50, StatOr("AVG_E2E_LATENCY_MS", -1));
  EXPECT_DOUBLE_EQ(1, StatOr("NUM_FRAMES_LATE", -1));
  // The playout at 50 is the latest receiver event, and the clock stands at 100.
  EXPECT_DOUBLE_EQ(50, StatOr("MS_SINCE_LAST_RECEIVER_RESPONSE", -1));
}

TEST_F(StatsEventSubscriberTest, FramesNeverEncodedCountAsDroppedWhenEvicted) {
  // The evicted timestamps are 1 to 51, whose even ones, 2 to 50, make 25. The 50 unencoded frames
  // still held, 52 to 150, are not counted yet.
  for (uint32_t rtp = 1; rtp <= 150; ++rtp) {
    logging_.InsertFrameEvent(Now(), FRAME_CAPTURE_BEGIN, VIDEO_EVENT, rtp, rtp);
    // Every other frame is encoded.
    if (rtp % 2) logging_.InsertFrameEvent(Now(), FRAME_ENCODED, VIDEO_EVENT, rtp, rtp);
  }
  // 150 inserted, 99 held: 51 evicted, of which the even ones were dropped.
  EXPECT_DOUBLE_EQ(25, StatOr("NUM_FRAMES_DROPPED_BY_ENCODER", -1));
}

TEST_F(StatsEventSubscriberTest, ResetLeavesOnlyTheAlwaysPresentCounters) {
  logging_.InsertFrameEvent(Now(), FRAME_CAPTURE_BEGIN, VIDEO_EVENT, 1, 1);
  // A playout 900 ms late gives Reset a late frame to clear; without it the zero count and empty
  // histogram below would prove nothing.
  logging_.InsertFrameEventWithDelay(Now(), FRAME_PLAYOUT, VIDEO_EVENT, 1, 1, Ms(900));
  clock_.Advance(Ms(10));
  subscriber_->Reset();
  const base::DictionaryValue* video = Video();
  double value = -1;
  EXPECT_TRUE(video->GetDouble("NUM_FRAMES_DROPPED_BY_ENCODER", &value));
  EXPECT_EQ(0, value);
  EXPECT_TRUE(video->GetDouble("NUM_FRAMES_LATE", &value));
  EXPECT_EQ(0, value);
  for (const char* absent : {"CAPTURE_FPS", "ENCODE_KBPS", "FIRST_EVENT_TIME_MS",
                             "LAST_EVENT_TIME_MS", "NUM_FRAMES_CAPTURED"}) {
    SCOPED_TRACE(absent);
    EXPECT_FALSE(video->GetDouble(absent, &value));
  }
  const base::ListValue* histo = nullptr;
  ASSERT_TRUE(video->GetList("LATE_FRAME_MS_HISTO", &histo));
  EXPECT_TRUE(histo->empty());
}

TEST(SimpleHistogramTest, BucketsAndKeys) {
  StatsEventSubscriber::SimpleHistogram histogram(0, 100, 5);
  // -1 falls below min, 0 and 4 share the first bucket, 5 opens the next, and 100 equals max,
  // which already belongs to the top bucket. The other 18 of the 20 buckets between stay empty and
  // are not listed.
  for (int64_t sample : {-1, 0, 4, 5, 100}) histogram.Add(sample);
  std::unique_ptr<base::ListValue> list = histogram.GetHistogram();
  struct Row {
    const char* key;
    int count;
  } expected[] = {{"<0", 1}, {"0-4", 2}, {"5-9", 1}, {">=100", 1}};
  ASSERT_EQ(std::size(expected), list->GetSize());
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].key);
    const base::DictionaryValue* bucket = nullptr;
    ASSERT_TRUE(list->GetDictionary(i, &bucket));
    EXPECT_EQ(1u, bucket->size());
    int count = 0;
    EXPECT_TRUE(bucket->GetInteger(expected[i].key, &count));
    EXPECT_EQ(expected[i].count, count);
  }
}

TEST(CastStatNamesTest, NamesAndTheEmptyNameBeyondTheLast) {
  EXPECT_STREQ("CAPTURE_FPS", StatsEventSubscriber::CastStatToString(StatsEventSubscriber::CAPTURE_FPS));
  EXPECT_STREQ("LATE_FRAME_MS_HISTO",
               StatsEventSubscriber::CastStatToString(StatsEventSubscriber::LATE_FRAME_MS_HISTO));
  // LATE_FRAME_MS_HISTO is 30, so 31 is the first number past the end; a statistic added to the
  // enum moves it.
  EXPECT_STREQ("", StatsEventSubscriber::CastStatToString(static_cast<StatsEventSubscriber::CastStat>(31)));
}

}  // namespace
}  // namespace cast
}  // namespace media
