// The session's event delegate and statistics windows against a real
// session streaming to the stand-in receiver, and the report's shape from
// the statistics subscribers' output.
#include "kit/remote_display/cast_event_subscriber.h"

#include <algorithm>
#include <map>
#include <set>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "kit/remote_display/media_timeline.h"
#include "kit/remote_display/remote_display_session_impl.h"
#include "kit/remote_display/testing/fake_remote_display_session.h"
#include "kit/remote_display/testing/session_against_receiver.h"
#include "base/time/simple_test_tick_clock.h"
#include "media/cast/logging/stats_event_subscriber.h"
#include "platform/dispatch/main_queue.h"
#include "platform/runloop/testing/run_until.h"

namespace {

using media::cast::FrameEvent;
using media::cast::PacketEvent;

// Records every call as (event type, media type, RTP timestamp), in the
// order the main queue delivered them, and the reports.
class RecordingDelegate : public LYRRemoteDisplaySessionFerriteEventDelegate {
 public:
  struct Call {
    int type;
    int media;
    uint32_t rtp;
    double time;
  };

  void didBeginFrameCapture(LYRRemoteDisplaySession&, int m, double t) override { Add(1, m, 0, t); }
  void didEndFrameCapture(LYRRemoteDisplaySession&, int m, double t, int w, int h) override {
    Add(2, m, 0, t);
    if (m == media::cast::VIDEO_EVENT) sizes.insert({w, h});
  }
  void didEncodeFrame(LYRRemoteDisplaySession&, int m, double t, uint32_t rtp, uint32_t, bool,
                      int, uint64_t) override {
    Add(3, m, rtp, t);
  }
  void didReceiveFrameAck(LYRRemoteDisplaySession&, int m, double t, uint32_t rtp,
                          uint32_t) override {
    Add(4, m, rtp, t);
  }
  void didSendFrameAck(LYRRemoteDisplaySession&, int m, double t, uint32_t rtp) override {
    Add(5, m, rtp, t);
  }
  void didDecodeFrame(LYRRemoteDisplaySession&, int m, double t, uint32_t rtp) override {
    Add(6, m, rtp, t);
  }
  void didPlayoutFrame(LYRRemoteDisplaySession&, int m, double t, uint32_t rtp, double) override {
    Add(7, m, rtp, t);
  }
  void didSendPacketToNetwork(LYRRemoteDisplaySession&, int m, double t, uint32_t rtp, uint16_t,
                              uint16_t) override {
    Add(8, m, rtp, t);
  }
  void didRetransmitPacket(LYRRemoteDisplaySession&, int m, double t, uint32_t rtp, uint16_t,
                           uint16_t) override {
    Add(9, m, rtp, t);
  }
  void didRejectPacketRetransmission(LYRRemoteDisplaySession&, int m, double t, uint32_t rtp,
                                     uint16_t, uint16_t) override {
    Add(10, m, rtp, t);
  }
  void didReceivePacket(LYRRemoteDisplaySession&, int m, double t, uint32_t rtp) override {
    Add(11, m, rtp, t);
  }
  void didEndAudioVideoStatsLogging(LYRRemoteDisplaySession&, const LYRAudioVideoStatsReport& a,
                                    const LYRAudioVideoStatsReport& v) override {
    reports.push_back({a, v, calls.size()});
  }

  int Count(int type, int media, size_t end = SIZE_MAX) const {
    int n = 0;
    for (size_t i = 0; i < calls.size() && i < end; ++i) {
      n += calls[i].type == type && calls[i].media == media;
    }
    return n;
  }

  struct Report {
    LYRAudioVideoStatsReport audio, video;
    size_t calls_before;  // the events delivered before the report
  };
  std::vector<Call> calls;
  std::vector<Report> reports;
  std::set<std::pair<int, int>> sizes;

 private:
  void Add(int type, int media, uint32_t rtp, double t) { calls.push_back({type, media, rtp, t}); }
};

class EventDelegateTest : public SessionAgainstReceiverTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartReceiver(true, true));
    // The first video frame's first packet is lost once: until the frame is
    // retransmitted the receiver acknowledges the frame before it, which was
    // never sent. (Without the loss that happens only when its periodic
    // feedback comes between the frame's first and last packet.)
    ASSERT_TRUE(receiver_->setFault("rtp-drop-packets", {{"packets", "0:0"}, {"kind", "video"}}));
    auto session = LYRRemoteDisplaySessionFerriteImpl::create(config_);
    ASSERT_NE(session, nullptr);
    session_ = std::static_pointer_cast<LYRRemoteDisplaySessionFerriteImpl>(session);
  }
  // Runs the main loop until the receiver has `frames` video frames and the
  // delegate has seen their acknowledgements.
  void StreamAndDrain(double seconds) {
    Stream(*session_, seconds);
    EXPECT_TRUE(receiver_->waitForMedia(
        "video", [](const nlohmann::json& s) { return s["frames_complete"].get<int>() >= 3; }));
    ASSERT_TRUE(platform::runLoopUntil(
        [&] { return delegate_->Count(4, media::cast::VIDEO_EVENT) >= 3; }, kWaitSeconds));
    // The transport reports its packets once a second: wait for the batch
    // that holds the last acknowledged frame's.
    ASSERT_TRUE(platform::runLoopUntil([&] { return LastAckedFrameWasSent(); }, kWaitSeconds));
  }
  // Runs the main loop until every call queued for it so far has been made.
  static void DrainMainQueue() {
    bool reached = false;
    platform::dispatch::AsyncMain([&reached] { reached = true; });
    ASSERT_TRUE(platform::runLoopUntil([&] { return reached; }, kWaitSeconds));
  }
  bool LastAckedFrameWasSent() const {
    const auto& calls = delegate_->calls;
    auto ack = std::find_if(calls.rbegin(), calls.rend(), [](const RecordingDelegate::Call& c) {
      return c.type == 4 && c.media == media::cast::VIDEO_EVENT;
    });
    return std::any_of(calls.begin(), calls.end(), [&](const RecordingDelegate::Call& c) {
      return c.type == 8 && c.media == media::cast::VIDEO_EVENT && c.rtp == ack->rtp;
    });
  }

  // The bound of every wait here: it ends as soon as what it waits for
  // holds, and is generous for a sanitizer build on two busy cores.
  static constexpr double kWaitSeconds = 30;

  std::shared_ptr<LYRRemoteDisplaySessionFerriteImpl> session_;
  std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
};

TEST_F(EventDelegateTest, FrameAndPacketEventsArriveInTheirOrderOnTheMainThread) {
  EXPECT_EQ(session_->eventDelegate(), nullptr);
  session_->setEventDelegate(delegate_);
  ASSERT_TRUE(platform::runLoopUntil([&] { return session_->eventDelegate() == delegate_; },
                                     kWaitSeconds));
  const double before = static_cast<double>(session_testing::NowNs()) / 1e9;
  StreamAndDrain(1.5);
  const double after = static_cast<double>(session_testing::NowNs()) / 1e9;

  // Each video frame is encoded before anything else happens to it, its
  // packets go on the wire (the transport reports them in batches, so they
  // may come after the acknowledgement), and the receiver acknowledges it.
  // The receiver's own events (ack sent 5, decoded 6, played out 7, packet
  // received 11) carry the receiver's clock, which the wire holds as 24 bits
  // of milliseconds: it matches the host clock only until that wraps (4.66
  // hours of uptime on one machine), so only the sender's are checked.
  const std::set<int> receiver_side = {5, 6, 7, 11};
  std::map<uint32_t, std::vector<int>> per_frame;
  for (const auto& c : delegate_->calls) {
    if (c.media != media::cast::VIDEO_EVENT || c.type < 3) continue;
    per_frame[c.rtp].push_back(c.type);
    if (receiver_side.count(c.type) != 0) continue;
    EXPECT_GE(c.time, before - 1) << "sender times are host-clock seconds";
    EXPECT_LE(c.time, after + 20);
  }
  int acknowledged = 0;
  for (const auto& [rtp, types] : per_frame) {
    SCOPED_TRACE(rtp);
    if (std::count(types.begin(), types.end(), 4) == 0) continue;
    ++acknowledged;
    EXPECT_EQ(types.front(), 3) << "encoded first";
    EXPECT_EQ(std::count(types.begin(), types.end(), 3), 1);
    EXPECT_GE(std::count(types.begin(), types.end(), 8), 1);
  }
  EXPECT_GE(acknowledged, 3);
  const int begins = delegate_->Count(1, media::cast::VIDEO_EVENT);
  EXPECT_GE(begins, 10);
  EXPECT_EQ(delegate_->Count(2, media::cast::VIDEO_EVENT), begins);
  EXPECT_EQ(delegate_->sizes, (std::set<std::pair<int, int>>{{848, 480}}));
  EXPECT_GT(delegate_->Count(3, media::cast::AUDIO_EVENT), 10) << "sound is reported too";
  EXPECT_TRUE(delegate_->reports.empty()) << "no window was opened";

  // Cleared: nothing more arrives, and a window closed without being opened
  // reports nothing.
  session_->setEventDelegate({});
  session_->endAudioVideoStatsLogging();
  ASSERT_TRUE(platform::runLoopUntil([&] { return session_->eventDelegate() == nullptr; },
                                     kWaitSeconds));
  // Whatever was forwarded before the delegate was cleared is queued by now.
  ASSERT_NO_FATAL_FAILURE(DrainMainQueue());
  const size_t seen = delegate_->calls.size();
  Stream(*session_, 0.3);
  // Another delegate from now on: once it hears of a frame, the events of
  // the frames streamed before it was set have all been forwarded (the IO
  // thread logs a frame's capture before it takes up the new delegate).
  auto next = std::make_shared<RecordingDelegate>();
  session_->setEventDelegate(next);
  Stream(*session_, 0.3);
  ASSERT_TRUE(platform::runLoopUntil([&] { return !next->calls.empty(); }, kWaitSeconds));
  EXPECT_EQ(delegate_->calls.size(), seen);
  EXPECT_TRUE(delegate_->reports.empty());
}

TEST_F(EventDelegateTest, AStatisticsWindowReportsWhatTheSessionHad) {
  session_->setEventDelegate(delegate_);
  session_->beginAudioVideoStatsLogging();
  session_->beginAudioVideoStatsLogging();  // already open: changes nothing
  StreamAndDrain(1.5);
  session_->endAudioVideoStatsLogging();
  session_->endAudioVideoStatsLogging();  // closed: no second report
  // A window of another delegate's after those: once its report is in, any
  // the second close would have made is in too.
  auto next = std::make_shared<RecordingDelegate>();
  session_->setEventDelegate(next);
  session_->beginAudioVideoStatsLogging();
  session_->endAudioVideoStatsLogging();
  ASSERT_TRUE(platform::runLoopUntil([&] { return !next->reports.empty(); }, kWaitSeconds));
  ASSERT_EQ(delegate_->reports.size(), 1u);
  const auto& r = delegate_->reports[0];

  for (const auto* report : {&r.audio, &r.video}) {
    ASSERT_EQ(report->stats.size(), 20u);
    ASSERT_EQ(report->histograms.size(), 8u);
    for (const char* name : CastEventSubscriber::kStatNames) EXPECT_EQ(report->stats.count(name), 1u) << name;
    for (const char* name : CastEventSubscriber::kHistogramNames) EXPECT_EQ(report->histograms.count(name), 1u) << name;
  }
  // The window saw exactly the events the delegate got before the report.
  const auto video = media::cast::VIDEO_EVENT;
  const int captured = delegate_->Count(2, video, r.calls_before);
  const int encoded = delegate_->Count(3, video, r.calls_before);
  EXPECT_GE(captured, 10);
  EXPECT_EQ(r.video.stats.at("NUM_FRAMES_CAPTURED"), captured);
  EXPECT_EQ(r.video.stats.at("NUM_PACKETS_RETRANSMITTED"), delegate_->Count(9, video, r.calls_before));
  EXPECT_EQ(r.audio.stats.at("NUM_FRAMES_CAPTURED"),
            delegate_->Count(2, media::cast::AUDIO_EVENT, r.calls_before));
  EXPECT_GT(r.video.stats.at("ENCODE_FPS"), 0);
  EXPECT_GT(r.video.stats.at("TRANSMISSION_KBPS"), 0);
  EXPECT_GT(r.video.stats.at("LAST_EVENT_TIME_MS"), r.video.stats.at("FIRST_EVENT_TIME_MS"));

  // Every encoded frame whose capture end was seen has one encode time, in
  // buckets named "<lo>-<hi>" or ">=100".
  int64_t sum = 0;
  for (const auto& [bucket, count] : r.video.histograms.at("ENCODE_TIME_MS_HISTO")) {
    EXPECT_TRUE(bucket.find('-') != std::string::npos || bucket == ">=100") << bucket;
    sum += count;
  }
  EXPECT_EQ(sum, encoded);
  EXPECT_TRUE(r.video.histograms.at("LATE_FRAME_MS_HISTO").empty());
}

TEST(CastEventSubscriberReportTest, BuildsReportsFromTheStatisticsOutput) {
  // A statistics subscriber fed by hand: the report keeps its values and
  // turns its bucket lists into maps; stats it lacks read 0.
  base::SimpleTestTickClock clock;
  clock.Advance(base::TimeDelta::FromSeconds(1));  // a zero time reads as "none"
  media::cast::StatsEventSubscriber stats(media::cast::VIDEO_EVENT, &clock, nullptr);
  for (uint32_t rtp = 0; rtp < 3; ++rtp) {
    FrameEvent e;
    e.media_type = media::cast::VIDEO_EVENT;
    e.rtp_timestamp = rtp;
    e.timestamp = clock.NowTicks();
    e.type = media::cast::FRAME_CAPTURE_BEGIN;
    stats.OnReceiveFrameEvent(e);
    e.type = media::cast::FRAME_CAPTURE_END;
    e.timestamp += base::TimeDelta::FromMilliseconds(2 + 5 * rtp);
    stats.OnReceiveFrameEvent(e);
    clock.Advance(base::TimeDelta::FromMilliseconds(33));
  }
  auto values = stats.GetStats();
  const base::DictionaryValue* medium = nullptr;
  ASSERT_TRUE(values->GetDictionaryWithoutPathExpansion("video", &medium));
  auto report = CastEventSubscriber::BuildReport(medium);
  EXPECT_EQ(report.stats.at("NUM_FRAMES_CAPTURED"), 3);
  EXPECT_EQ(report.histograms.at("CAPTURE_LATENCY_MS_HISTO"),
            (std::map<std::string, int64_t>{{"0-4", 1}, {"5-9", 1}, {"10-14", 1}}));

  auto empty = CastEventSubscriber::BuildReport(nullptr);
  EXPECT_EQ(empty.stats.size(), 20u);
  EXPECT_EQ(empty.stats.at("CAPTURE_FPS"), 0);
  EXPECT_TRUE(empty.histograms.at("E2E_LATENCY_MS_HISTO").empty());
}

TEST(CastEventSubscriberReportTest, UnsupportedTypesAreLoggedAndDropped) {
  LogCapture log;
  MediaTimeline timeline;
  CastEventSubscriber subscriber(&timeline);
  auto session = std::make_shared<FakeRemoteDisplaySession>();
  auto delegate = std::make_shared<RecordingDelegate>();
  subscriber.setSession(session);
  subscriber.setDelegate(delegate);
  FrameEvent frame;
  frame.type = media::cast::PACKET_RECEIVED;
  subscriber.OnReceiveFrameEvent(frame);
  PacketEvent packet;
  packet.type = media::cast::FRAME_ENCODED;
  subscriber.OnReceivePacketEvent(packet);
  packet.type = media::cast::PACKET_RETRANSMITTED;
  subscriber.OnReceivePacketEvent(packet);
  ASSERT_TRUE(platform::runLoopUntil([&] { return delegate->calls.size() == 1; }, 5));
  EXPECT_EQ(delegate->calls[0].type, 9);
  EXPECT_TRUE(log.contains("Unsupported frame event type 11"));
  EXPECT_TRUE(log.contains("Unsupported packet event type 3"));

  // Calls already queued arrive though the delegate is released; a
  // delegate that has gone stops the forwarding.
  subscriber.OnReceivePacketEvent(packet);
  std::weak_ptr<RecordingDelegate> weak = delegate;
  delegate.reset();
  EXPECT_FALSE(weak.expired()) << "the queued call holds the delegate";
  platform::runLoopUntil([&] { return weak.expired(); }, 5);
  EXPECT_TRUE(weak.expired());
  subscriber.OnReceivePacketEvent(packet);
  EXPECT_FALSE(subscriber.hasLiveDelegate());
}

}  // namespace
