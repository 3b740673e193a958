/*
 * Drives the video sender with a fake encoder, a recording transport and clocks moved by hand, so
 * each test decides when a picture enters and when its result comes back. Insert feeds the sender,
 * Finish on the fake returns the oldest result, and Advance moves time and runs the tasks that are
 * due. The fake's records show what the sender asked for, and the transport's what it sent. An
 * audio sender test at the end borrows the same environment.
 */
#include "media/cast/sender/video_sender.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "base/bind.h"
#include "base/command_line.h"
#include "base/logging.h"
#include "base/time/simple_test_tick_clock.h"
#include "media/cast/sender/audio_sender.h"
#include "media/cast/test/fake_single_thread_task_runner.h"
#include "media/cast/test/recording_transport.h"

namespace media {
namespace cast {
namespace {

base::TimeDelta Ms(int64_t ms) { return base::TimeDelta::FromMilliseconds(ms); }

// Records what the sender asks of it and keeps the frames it accepted until
// the test finishes them.
class FakeVideoEncoder : public VideoEncoder {
 public:
  bool EncodeVideoFrame(const scoped_refptr<VideoFrame>& frame, const base::TimeTicks& reference_time,
                        const FrameEncodedCallback& callback) override {
    pending.push_back({frame, reference_time, callback});
    return accept;
  }
  void SetBitRate(int rate) override { bitrates.push_back(rate); }
  void SetResendShare(double share) override { resend_shares.push_back(share); }
  void GenerateKeyFrame() override { ++key_requests; }
  void LatestFrameIdToReference(uint32_t) override {}
  scoped_ptr<VideoFrameFactory> CreateVideoFrameFactory() override { return nullptr; }
  void EmitFrames() override { ++emits; }

  // Delivers the oldest pending frame, or a loss (null).
  void Finish(bool lost = false) {
    // The entry is copied and removed before the callback runs, so the list is already up to date
    // if the callback leads back into the encoder.
    Pending p = pending.front();
    pending.erase(pending.begin());
    scoped_ptr<SenderEncodedFrame> frame;
    if (!lost) {
      frame.reset(new SenderEncodedFrame());
      // Ids are given out on delivery, so a lost picture leaves no gap. Id 0 is a key frame that
      // refers to itself; each later frame refers to the one before it.
      frame->frame_id = next_id++;
      frame->dependency = frame->frame_id == 0 ? EncodedFrame::kKey : EncodedFrame::kDependent;
      frame->referenced_frame_id = frame->frame_id == 0 ? 0 : frame->frame_id - 1;
      frame->reference_time = p.reference_time;
      // Microseconds to the 90 kHz video clock: 33 ms is 33000 us, or 2970 ticks.
      frame->rtp_timestamp = static_cast<uint32_t>(p.frame->timestamp().InMicroseconds() * 9 / 100);
      frame->data = "frame";
    }
    // Run directly and not posted, so the sender's counters have changed by the time Finish
    // returns.
    p.callback.Run(std::move(frame));
  }

  struct Pending {
    scoped_refptr<VideoFrame> frame;
    base::TimeTicks reference_time;
    FrameEncodedCallback callback;
  };
  std::vector<Pending> pending;
  std::vector<int> bitrates;
  std::vector<double> resend_shares;
  int key_requests = 0;
  int emits = 0;
  bool accept = true;
  uint32_t next_id = 0;
};

class VideoSenderTest : public ::testing::Test {
 protected:
  VideoSenderTest() : runner_(new test::FakeSingleThreadTaskRunner(&clock_)) {
    // Starting well past zero keeps the reference times from being null, which the sender takes to
    // mean that no frame has been accepted yet.
    clock_.Advance(base::TimeDelta::FromSeconds(100));
    auto env_clock = std::make_unique<base::SimpleTestTickClock>();
    // The environment takes ownership of its clock; this raw pointer stays so that the tests can
    // move it.
    env_clock_ = env_clock.get();
    env_clock_->SetNowTicks(clock_.NowTicks());
    env_ = new CastEnvironment(std::move(env_clock), runner_, runner_, nullptr);
    config_.codec = CODEC_VIDEO_H264;
    config_.max_playout_delay = Ms(400);
    config_.min_playout_delay = Ms(100);
    Make();
  }
  ~VideoSenderTest() override {
    // The sender goes first, then the queued tasks run while the transport, the clocks and the
    // lists they may use still exist.
    sender_.reset();
    runner_->RunTasks();
  }
  void Make() {
    auto encoder = std::make_unique<FakeVideoEncoder>();
    // The sender owns the encoder, so this pointer is good only as long as that sender lives. A
    // second Make replaces both.
    encoder_ = encoder.get();
    sender_ = std::make_unique<VideoSender>(
        env_, config_, base::Bind([](std::vector<OperationalStatus>* s, OperationalStatus st) { s->push_back(st); },
                                  &statuses_),
        std::move(encoder), &transport_,
        base::Bind([](std::vector<base::TimeDelta>* d, base::TimeDelta t) { d->push_back(t); }, &delays_));
  }
  void Advance(base::TimeDelta d) {
    // Both clocks move before the tasks run, so a task that has come due reads the same time from
    // the environment as from the runner.
    clock_.Advance(d);
    env_clock_->SetNowTicks(clock_.NowTicks());
    runner_->RunTasks();
  }
  scoped_refptr<VideoFrame> Frame(int64_t timestamp_ms, int w = 64, int h = 48) {
    return VideoFrame::WrapCVPixelBuffer(platform::PixelBuffer::create(w, h, platform::PixelFormat::k420v),
                                         Ms(timestamp_ms));
  }
  void Insert(int64_t timestamp_ms, base::TimeTicks reference) {
    sender_->InsertRawVideoFrame(Frame(timestamp_ms), reference);
  }

  base::SimpleTestTickClock clock_;
  base::SimpleTestTickClock* env_clock_;
  scoped_refptr<test::FakeSingleThreadTaskRunner> runner_;
  scoped_refptr<CastEnvironment> env_;
  VideoSenderConfig config_;
  test::RecordingTransport transport_;
  FakeVideoEncoder* encoder_;
  std::unique_ptr<VideoSender> sender_;
  std::vector<OperationalStatus> statuses_;
  std::vector<base::TimeDelta> delays_;
};

TEST_F(VideoSenderTest, TimeStampsMustIncrease) {
  const base::TimeTicks t = env_clock_->NowTicks();
  Insert(0, t);
  // A refused frame does not move the stored times, so this frame and the two after it are all
  // compared with the first. Their time stamps are ahead by 0, 33 and 33 ms and their reference
  // times by 33, 0 and 33 ms; only the last is ahead in both.
  Insert(0, t + Ms(33));   // same RTP timestamp
  Insert(33, t);           // same reference time
  Insert(33, t + Ms(33));  // both newer
  EXPECT_EQ(2u, encoder_->pending.size());
  EXPECT_EQ(2, sender_->frames_in_encoder());
}

std::vector<std::string>& EchoedLines() {
  // The log handler is a plain function with no access to the fixture, so the lines are kept in a
  // static.
  static std::vector<std::string> lines;
  return lines;
}

bool CaptureEcho(int, const char*, int, size_t message_start, const std::string& str) {
  // Cuts the log prefix off. Returning true marks the message as handled, so it is not printed a
  // second time by the default path.
  EchoedLines().push_back(str.substr(message_start));
  return true;
}

bool Echoed(const std::string& text) {
  for (const std::string& line : EchoedLines()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// "trace-to-console" on the command line, read when the trace log is first
// created, echoes the sender's trace events. In a fresh child process, so
// that the command line is set before anything creates the log.
TEST_F(VideoSenderTest, TraceToConsoleEchoesTheSenderEvents) {
  // In this style the child starts the test again from the top, fixture included, so the fixture's
  // constructor must not create the trace log.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [this] {
    const char* argv[] = {"sender", "--trace-to-console=cast_perf_test"};
    base::CommandLine::Init(2, argv);
    logging::SetLogMessageHandler(&CaptureEcho);
    Insert(0, env_clock_->NowTicks() + Ms(1));
    encoder_->Finish();
    // The handler is taken out before the lines are printed. They go to stderr because the death
    // test matches its pattern against the child's stderr.
    logging::SetLogMessageHandler(nullptr);
    for (const std::string& line : EchoedLines()) fprintf(stderr, "%s", line.c_str());
    const bool ok = Echoed("Start trace-to-console with CategoryFilter 'cast_perf_test,-ipc,-task'.") &&
                    Echoed("InsertRawVideoFrame[cast_perf_test], {timestamp:") &&
                    Echoed(", rtp_timestamp:0}") && Echoed("VideoFrameEncoded[cast_perf_test], {rtp_timestamp:0}");
    // The exit code carries the result to the parent, where an expectation that failed in the
    // child would go unseen.
    std::exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "VideoFrameEncoded");
}

TEST_F(VideoSenderTest, MemoryPressureDropsForThreeSeconds) {
  sender_->OnMemoryPressure(base::MemoryPressureListener::MEMORY_PRESSURE_LEVEL_NONE);
  Insert(0, env_clock_->NowTicks());
  EXPECT_EQ(1u, encoder_->pending.size());
  encoder_->Finish();
  sender_->OnMemoryPressure(base::MemoryPressureListener::MEMORY_PRESSURE_LEVEL_MODERATE);
  // The event came at 100 s on the clock. At 102.9 s the age cuts down to 2 whole seconds and the
  // frame is dropped; at 103.0 s it is 3 and the next frame passes.
  Advance(Ms(2900));
  Insert(2900, env_clock_->NowTicks());
  EXPECT_TRUE(encoder_->pending.empty());
  Advance(Ms(100));
  Insert(3000, env_clock_->NowTicks());
  EXPECT_EQ(1u, encoder_->pending.size());
}

TEST_F(VideoSenderTest, DroppingRaisesTheTargetDelayAndEmitsFrames) {
  struct Row {
    const char* name;
    int64_t target_ms;
    bool raised;
  } rows[] = {{"target 100 ms is raised to 275", 100, true}, {"target 400 ms stays", 400, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A new sender with a new encoder starts each row with nothing in flight and no emits counted.
    Make();
    delays_.clear();
    sender_->SetTargetPlayoutDelay(Ms(r.target_ms));
    // Four round trips of 50 ms plus 75 ms make 275 ms. That is above a target of 100 and below
    // one of 400, and the maximum of 400 does not cut it.
    sender_->OnMeasuredRoundTripTime(Ms(50));
    encoder_->accept = true;
    base::TimeTicks t = env_clock_->NowTicks();
    // Fill the in-flight window with frames the encoder never finishes.
    for (int i = 0; i < 200 && encoder_->emits == 0; ++i) Insert(1000 + 33 * i, t + Ms(33 * i));
    EXPECT_GE(encoder_->emits, 1);
    if (r.raised) {
      EXPECT_EQ(std::vector<base::TimeDelta>({Ms(275)}), delays_);
    } else {
      EXPECT_TRUE(delays_.empty());
    }
  }
}

TEST_F(VideoSenderTest, SameBitRateReachesTheEncoderOnce) {
  const base::TimeTicks t = env_clock_->NowTicks();
  Insert(0, t);
  Insert(33, t + Ms(33));
  // The clock stands still between the two inserts, and the second rate is expected to equal the
  // first, so it is not passed on.
  ASSERT_EQ(1u, encoder_->bitrates.size());
  // The first frame (nothing in the encoder) is charged one frame interval.
  EXPECT_EQ(2, sender_->frames_in_encoder());
}

// Each picture tells the encoder what share of the video's bytes the
// transport sent again lately, so that it leaves them their room.
TEST_F(VideoSenderTest, TheEncoderHearsTheTransportsResendShare) {
  const base::TimeTicks t = env_clock_->NowTicks();
  Insert(0, t);
  transport_.video_resend_share = 0.1;
  Insert(33, t + Ms(33));
  // The share is read afresh for each picture and, unlike the bit rate, passed on even when
  // unchanged. The first value is what the transport reports before the test sets one.
  EXPECT_EQ((std::vector<double>{0, 0.1}), encoder_->resend_shares);
}

// A picture the encoder lost lowers the count of frames in the encoder and
// sends nothing; an ACK timeout asks the encoder for a key frame.
TEST_F(VideoSenderTest, LostFramesAndAckTimeouts) {
  const base::TimeTicks t = env_clock_->NowTicks();
  Insert(0, t);
  Insert(33, t + Ms(33));
  encoder_->Finish();
  // The loss brings the count down to 0, yet the transport still holds only the first picture.
  encoder_->Finish(true);
  EXPECT_EQ(0, sender_->frames_in_encoder());
  ASSERT_EQ(1u, transport_.frames.size());
  // Nothing acknowledged within the playout delay: the frame is given up.
  Advance(Ms(150));
  EXPECT_EQ(1, encoder_->key_requests);
  EXPECT_FALSE(transport_.kickstarts.empty());
}

TEST_F(VideoSenderTest, WithoutAnEncoderStatusFourAndNothingAccepted) {
  config_.codec = CODEC_VIDEO_DEFAULT;
  statuses_.clear();
  // Replacing the fixture's sender destroys its encoder as well, so encoder_ must not be used from
  // here on.
  sender_ = std::make_unique<VideoSender>(
      env_, config_, base::Bind([](std::vector<OperationalStatus>* s, OperationalStatus st) { s->push_back(st); },
                                &statuses_),
      CreateVideoEncodeAcceleratorCallback(), CreateVideoEncodeMemoryCallback(), &transport_,
      PlayoutDelayChangeCB());
  runner_->RunTasks();
  EXPECT_EQ(std::vector<OperationalStatus>({STATUS_UNSUPPORTED_CODEC}), statuses_);
  Insert(0, env_clock_->NowTicks());
  EXPECT_EQ(0, sender_->frames_in_encoder());
  // Callers get null here and have to test for it.
  EXPECT_FALSE(sender_->CreateVideoFrameFactory());
}

// Derives from the video fixture only for its clocks, runner and transport. The video sender built
// along with it is given no pictures, so the frames the transport records are all audio.
class AudioSenderTest : public VideoSenderTest {};

TEST_F(AudioSenderTest, CountsSamplesAndFrameRate) {
  AudioSenderConfig config;
  config.codec = CODEC_AUDIO_AAC;
  config.frequency = 48000;
  config.channels = 2;
  config.bitrate = 128000;
  std::vector<OperationalStatus> statuses;
  AudioSender sender(env_, config,
                     base::Bind([](std::vector<OperationalStatus>* s, OperationalStatus st) { s->push_back(st); },
                                &statuses),
                     &transport_);
  // An AAC frame holds 1024 samples: 48000 / 1024 is 46.875, and the expected rate is the whole
  // part.
  EXPECT_EQ(46.0, sender.max_frame_rate());
  runner_->RunTasks();
  EXPECT_EQ(std::vector<OperationalStatus>({STATUS_INITIALIZED}), statuses);
  // Inserted but not yet encoded (the AUDIO task has not run).
  auto bus = AudioBus::Create(2, 2048);
  bus->Zero();
  sender.InsertAudio(std::move(bus), env_clock_->NowTicks());
  EXPECT_EQ(2048, sender.samples_in_encoder());
  // 2048 samples fill exactly two frames of 1024, with nothing left over to wait for more input.
  EXPECT_EQ(2, sender.GetNumberOfFramesInEncoder());
  runner_->RunTasks();  // encode on AUDIO
  runner_->RunTasks();  // results on MAIN
  EXPECT_EQ(0, sender.samples_in_encoder());
  EXPECT_EQ(2u, transport_.frames.size());

  AudioSenderConfig pcm = config;
  pcm.codec = CODEC_AUDIO_DEFAULT;
  statuses.clear();
  AudioSender unsupported(env_, pcm,
                          base::Bind([](std::vector<OperationalStatus>* s, OperationalStatus st) { s->push_back(st); },
                                     &statuses),
                          &transport_);
  runner_->RunTasks();
  EXPECT_EQ(std::vector<OperationalStatus>({STATUS_UNSUPPORTED_CODEC}), statuses);
  // With an unsupported codec the rate is 0, so code that divides by it has to allow for that.
  EXPECT_EQ(0.0, unsupported.max_frame_rate());
}

}  // namespace
}  // namespace cast
}  // namespace media
