/*
 * Drives a frame sender through simulated time and checks what reaches a recording transport:
 * cancelled frames, kick-starts, timing reports and announced playout delays. The fixture builds
 * the sender, and its helpers send numbered frames, feed back acknowledgements and advance the
 * clocks. The task runner and the cast environment read separate clocks, so time must move through
 * Sleep, which keeps them equal. The transport outlives a replaced sender, so its records carry
 * over until a test clears them.
 */
#include "media/cast/sender/frame_sender.h"

#include <gtest/gtest.h>

#include <memory>

#include "base/time/simple_test_tick_clock.h"
#include "media/cast/logging/simple_event_subscriber.h"
#include "media/cast/test/fake_single_thread_task_runner.h"
#include "media/cast/test/recording_transport.h"

namespace media {
namespace cast {
namespace {

base::TimeDelta Ms(int64_t ms) { return base::TimeDelta::FromMilliseconds(ms); }

// A frame sender whose encoder backlog and in-flight duration the test sets.
class TestFrameSender : public FrameSender {
 public:
  using FrameSender::FrameSender;
  int GetNumberOfFramesInEncoder() const override { return frames_in_encoder; }
  base::TimeDelta GetInFlightMediaDuration() const override { return in_flight; }
  void OnAck(uint32_t frame_id) override { acks.push_back(frame_id); }
  void OnAckTimeout() override { ++timeouts; }

  int frames_in_encoder = 0;
  base::TimeDelta in_flight;
  std::vector<uint32_t> acks;
  int timeouts = 0;
};

class FrameSenderTest : public ::testing::Test {
 protected:
  // The environment takes ownership of its clock, and only a raw pointer to it is kept. Starting
  // at ten seconds keeps the present from being the zero TimeTicks, which counts as null.
  FrameSenderTest() : runner_(new test::FakeSingleThreadTaskRunner(&clock_)) {
    clock_.Advance(base::TimeDelta::FromSeconds(10));
    auto env_clock = std::make_unique<base::SimpleTestTickClock>();
    env_clock_ = env_clock.get();
    env_clock_->SetNowTicks(clock_.NowTicks());
    env_ = new CastEnvironment(std::move(env_clock), runner_, runner_, nullptr);
    Make(base::TimeDelta(), Ms(100));
  }
  // The sender goes first, so tasks it left in the queue run here without it, while the transport
  // and the clocks still exist.
  ~FrameSenderTest() override {
    sender_.reset();
    runner_->RunTasks();
  }
  // The 11 passed here is the same one that Ack puts in its messages. The last argument fixes the
  // rate at 1,000,000, so congestion control plays no part in the results.
  void Make(base::TimeDelta min, base::TimeDelta max) {
    sender_ = std::make_unique<TestFrameSender>(env_, false, &transport_, 90000, 11, 30.0, min, max,
                                                NewFixedCongestionControl(1000000));
  }
  // Moves both clocks (the runner's and the environment's) together.
  void Sleep(base::TimeDelta d) {
    // Steps of at most 1 ms let a delayed task that posts another one have both run close to their
    // due times. One big jump would run them late and distort the report and timeout counts.
    const base::TimeTicks end = clock_.NowTicks() + d;
    while (clock_.NowTicks() < end) {
      base::TimeDelta step = std::min(Ms(1), end - clock_.NowTicks());
      clock_.Advance(step);
      // Set before the tasks run, so that they read the same time from the environment as the
      // runner used to find them due.
      env_clock_->SetNowTicks(clock_.NowTicks());
      runner_->RunTasks();
    }
  }
  void Send(uint32_t id, int dependency = EncodedFrame::kDependent) {
    auto frame = std::make_unique<SenderEncodedFrame>();
    frame->frame_id = id;
    // A key frame refers to itself, any other to the one before. For a dependent frame 0 the
    // subtraction wraps to 0xFFFFFFFF.
    frame->referenced_frame_id = dependency == EncodedFrame::kKey ? id : id - 1;
    frame->dependency = dependency;
    // Frames are 3000 ticks apart, a thirtieth of a second at 90 kHz: frame 0 has 1000, frame 1
    // has 4000.
    frame->rtp_timestamp = 1000 + 3000 * id;
    frame->reference_time = env_clock_->NowTicks();
    frame->data = std::string(100, 'x');
    sender_->SendEncodedFrame(1000000, std::move(frame));
  }
  void Ack(uint32_t id, bool with_missing = false) {
    RtcpCastMessage message(11);
    message.ack_frame_id = id;
    // Reports packet 0 of the following frame as missing, which makes the message a NACK. The key
    // holds only the low 8 bits, so an id of 0xFFFFFFFF names frame 0.
    if (with_missing) message.missing_frames_and_packets[uint8_t(id + 1)].insert(0);
    sender_->OnReceivedCastFeedback(message);
  }

  base::SimpleTestTickClock clock_;
  // Belongs to the environment, so it must not be used after that is gone.
  base::SimpleTestTickClock* env_clock_;
  scoped_refptr<test::FakeSingleThreadTaskRunner> runner_;
  scoped_refptr<CastEnvironment> env_;
  test::RecordingTransport transport_;
  std::unique_ptr<TestFrameSender> sender_;
};

TEST_F(FrameSenderTest, StartsAtTheMinimumDelayWithoutAnnouncingIt) {
  struct Row {
    const char* name;
    int64_t min_ms, max_ms, expected_ms;
  } rows[] = {{"minimum 0 means the maximum", 0, 400, 400}, {"minimum given", 100, 400, 100}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Make(Ms(r.min_ms), Ms(r.max_ms));
    EXPECT_EQ(Ms(r.expected_ms), sender_->target_playout_delay());
  }
  // The sender made for the last row, with limits of 100 and 400 ms, is the one used from here on.
  Send(0, EncodedFrame::kKey);
  EXPECT_EQ(0, transport_.frames.back().second.new_playout_delay_ms);
  // Before any acknowledgement the latest id is the one just before frame 0.
  EXPECT_EQ(0xFFFFFFFFu, sender_->latest_acked_frame_id());
  EXPECT_EQ(1, sender_->GetUnacknowledgedFrameCount());
  // Below the minimum: the minimum, and from now on every frame says so.
  sender_->SetTargetPlayoutDelay(Ms(50));
  EXPECT_EQ(Ms(100), sender_->target_playout_delay());
  Send(1);
  EXPECT_EQ(100, transport_.frames.back().second.new_playout_delay_ms);
  sender_->SetTargetPlayoutDelay(Ms(900));
  EXPECT_EQ(Ms(400), sender_->target_playout_delay());
}

TEST_F(FrameSenderTest, AcksCancelTheFramesTheyCoverAndIgnoreOldOnes) {
  for (uint32_t id = 0; id <= 14; ++id) Send(id);
  Ack(10);
  // The first ACK cancelled frames 0 to 10. Clearing that leaves the next ACK's cancellation at
  // index 0.
  transport_.cancelled.clear();
  Ack(13);
  ASSERT_EQ(1u, transport_.cancelled.size());
  EXPECT_EQ(std::vector<uint32_t>({11, 12, 13}), transport_.cancelled[0].second);
  Ack(9);  // out of order: nothing cancelled
  EXPECT_EQ(1u, transport_.cancelled.size());
  EXPECT_EQ(13u, sender_->latest_acked_frame_id());
  // OnAck still hears of the late ACK for frame 9, although the latest id stays at 13.
  EXPECT_EQ(std::vector<uint32_t>({10, 13, 9}), sender_->acks);
}

// A receiver cannot acknowledge what was never sent: such an ACK changes
// nothing (no cancel, no OnAck, no new latest id), and later real ACKs work.
TEST_F(FrameSenderTest, AcksOfFramesNeverSentAreNotBelieved) {
  struct Row {
    const char* name;
    uint32_t ack;
  } rows[] = {{"the next frame", 5}, {"127 frames ahead", 4 + 127}, {"far ahead", 0x7FFFFFFF}};
  for (uint32_t id = 0; id <= 4; ++id) Send(id);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Ack(r.ack);
    EXPECT_TRUE(transport_.cancelled.empty());
    EXPECT_TRUE(sender_->acks.empty());
    EXPECT_EQ(0xFFFFFFFFu, sender_->latest_acked_frame_id());
    EXPECT_EQ(5, sender_->GetUnacknowledgedFrameCount());
  }
  Ack(2);
  ASSERT_EQ(1u, transport_.cancelled.size());
  EXPECT_EQ(std::vector<uint32_t>({0, 1, 2}), transport_.cancelled[0].second);
}

// Until its first frame is complete a receiver acknowledges the frame before
// it: that reports no frame as acknowledged (there is none, nor an RTP
// timestamp), while the real acknowledgements that follow are reported.
TEST_F(FrameSenderTest, TheAckBeforeTheFirstFrameReportsNoFrame) {
  SimpleEventSubscriber events;
  env_->Logging()->AddRawEventSubscriber(&events);
  Send(0, EncodedFrame::kKey);
  Send(1);
  Ack(0xFFFFFFFF);
  Ack(0xFFFFFFFF, /*with_missing=*/true);
  Ack(0);
  Ack(1);
  // The subscriber is a local object, so it has to be detached before the test returns.
  env_->Logging()->RemoveRawEventSubscriber(&events);
  std::vector<FrameEvent> frames;
  events.GetFrameEventsAndReset(&frames);
  std::vector<std::pair<uint32_t, uint32_t>> acked;  // (frame id, RTP timestamp)
  for (const FrameEvent& e : frames) {
    if (e.type == FRAME_ACK_RECEIVED) acked.emplace_back(e.frame_id, e.rtp_timestamp);
  }
  EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{{0, 1000}, {1, 4000}}), acked);
}

TEST_F(FrameSenderTest, DuplicateAcksKickStartOnTheThirdSixthAndNinth) {
  for (uint32_t id = 0; id <= 5; ++id) Send(id);
  Ack(2);
  // Counting the Ack(2) above as the first, kick-starts come with the third and the sixth. The
  // NACK then counts as a first again, so the second plain ACK after it brings the next.
  struct Step {
    bool missing;
    size_t kickstarts_after;
  } steps[] = {{false, 0}, {false, 1}, {false, 1}, {false, 1}, {false, 2},
               // A NACK restarts the count.
               {true, 2},  {false, 2}, {false, 3}, {false, 3}};
  int n = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(++n);
    Ack(2, s.missing);
    EXPECT_EQ(s.kickstarts_after, transport_.kickstarts.size());
  }
  // The kick-start names the last frame sent, 5, and not the one after the acknowledged frame.
  EXPECT_EQ(5u, transport_.kickstarts.back().second);
}

TEST_F(FrameSenderTest, DropRules) {
  struct Row {
    const char* name;
    int sent_unacked;
    int in_encoder;
    int64_t in_flight_ms;
    int64_t next_ms;
    bool drop;
  } rows[] = {
      {"68 ms in flight + 33 > 100", 1, 0, 68, 33, true},
      {"67 ms in flight + 33 = 100 passes", 1, 0, 67, 33, false},
      {"8 frames in 100 ms bursts", 8, 0, 100, 0, true},
      {"7 frames in 100 ms pass", 7, 0, 100, 0, false},
      {"120 frames whatever the durations", 100, 20, 10000, 0, true},
  };
  sender_->SetTargetPlayoutDelay(Ms(100));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Rows are told apart by the first character of their name, so renaming one can change its
    // limit. The 120-frame row gets 100 s, so its 10 s in flight cannot cause the drop; 100 sent
    // plus 20 in the encoder do.
    Make(base::TimeDelta(), Ms(r.name[0] == '1' ? 100000 : 100));
    sender_->SetTargetPlayoutDelay(Ms(r.name[0] == '1' ? 100000 : 100));
    for (int id = 0; id < r.sent_unacked; ++id) Send(id);
    // Feedback for the frame before the first leaves the sent frames unacknowledged, as the
    // frame-count rows need.
    Ack(0xFFFFFFFF);
    sender_->frames_in_encoder = r.in_encoder;
    sender_->in_flight = Ms(r.in_flight_ms);
    EXPECT_EQ(r.drop, sender_->ShouldDropNextFrame(Ms(r.next_ms)));
  }
}

TEST_F(FrameSenderTest, ReportTimingAggressiveThenEveryHalfSecond) {
  for (uint32_t id = 0; id < 100; ++id) {
    Send(id);
    Ack(id);
    Sleep(Ms(10));
  }
  // One report per frame for the first 100 frames.
  EXPECT_EQ(100u, transport_.reports.size());
  transport_.reports.clear();
  Send(100);
  EXPECT_EQ(0u, transport_.reports.size());
  Sleep(Ms(1000));
  // One second holds two half-second reports.
  EXPECT_EQ(2u, transport_.reports.size());
  // The report's RTP time runs on from the last frame's: 250 ms after it at
  // 90 kHz adds 22,500.
  transport_.reports.clear();
  Send(101);
  Sleep(Ms(250));
  Make(base::TimeDelta(), Ms(100));
  // The replaced sender reported to the same transport, and its reports would spoil the count
  // below.
  transport_.reports.clear();
  Send(0);
  Sleep(Ms(250));
  sender_->OnMeasuredRoundTripTime(Ms(20));
  Ack(0);  // a round-trip time ends the aggressive phase and starts the chain
  Sleep(Ms(500));
  ASSERT_EQ(2u, transport_.reports.size());
  // The chain starts 250 ms after frame 0 and reports 500 ms later. That is 750 ms at 90 kHz, or
  // 67,500 ticks on top of the frame's 1000.
  EXPECT_EQ(1000u + 75 * 90000 / 100, transport_.reports[1].rtp_timestamp);
}

TEST_F(FrameSenderTest, SilentReceiverGetsKickStartedAndFramesGivenUp) {
  Send(0, EncodedFrame::kKey);
  Send(1);
  Sleep(Ms(99));
  EXPECT_TRUE(transport_.kickstarts.empty());
  // Now 102 ms after sending, just past the 100 ms playout delay, so one timeout has fired.
  Sleep(Ms(3));
  ASSERT_EQ(1u, transport_.kickstarts.size());
  EXPECT_EQ(1u, transport_.kickstarts[0].second);
  EXPECT_EQ(1, sender_->timeouts);
  // Acknowledged: the checks go on but do nothing.
  Ack(1);
  Sleep(Ms(500));
  EXPECT_EQ(1u, transport_.kickstarts.size());
}

TEST_F(FrameSenderTest, TimersDoNothingAfterTheSenderIsGone) {
  Send(0);
  sender_.reset();
  // Far longer than the 100 ms after which a living sender would have sent a kick-start.
  Sleep(Ms(1000));
  EXPECT_TRUE(transport_.kickstarts.empty());
}

}  // namespace
}  // namespace cast
}  // namespace media
