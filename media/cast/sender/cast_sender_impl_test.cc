#include "media/cast/sender/cast_sender_impl.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "base/bind.h"
#include "base/time/simple_test_tick_clock.h"
#include "media/cast/test/fake_single_thread_task_runner.h"
#include "media/cast/test/recording_transport.h"
#include "media/cast/test/synthetic_video.h"

namespace media {
namespace cast {
namespace {

base::TimeDelta Ms(int64_t ms) { return base::TimeDelta::FromMilliseconds(ms); }

class CastSenderTest : public ::testing::Test {
 protected:
  CastSenderTest() : runner_(new test::FakeSingleThreadTaskRunner(&clock_)) {
    clock_.Advance(base::TimeDelta::FromSeconds(100));
    auto env_clock = std::make_unique<base::SimpleTestTickClock>();
    env_clock_ = env_clock.get();
    env_clock_->SetNowTicks(clock_.NowTicks());
    env_ = new CastEnvironment(std::move(env_clock), runner_, runner_, nullptr);
    sender_ = CastSender::Create(env_, &transport_);
    video_.codec = CODEC_VIDEO_H264;
    video_.ssrc = 11;
    video_.max_playout_delay = Ms(400);
    video_.min_playout_delay = Ms(100);
    audio_.codec = CODEC_AUDIO_AAC;
    audio_.ssrc = 13;
    audio_.frequency = 48000;
    audio_.channels = 2;
    audio_.bitrate = 128000;
    audio_.max_playout_delay = Ms(300);
    audio_.min_playout_delay = Ms(100);
  }
  ~CastSenderTest() override {
    sender_.reset();
    runner_->RunTasks();
  }
  void Initialize() {
    sender_->InitializeVideo(video_, Record(&video_statuses_), CreateVideoEncodeAcceleratorCallback(),
                             CreateVideoEncodeMemoryCallback());
    sender_->InitializeAudio(audio_, Record(&audio_statuses_));
  }
  static StatusChangeCallback Record(std::vector<OperationalStatus>* into) {
    return base::Bind([](std::vector<OperationalStatus>* s, OperationalStatus st) { s->push_back(st); }, into);
  }
  CastSenderImpl* impl() { return static_cast<CastSenderImpl*>(sender_.get()); }

  base::SimpleTestTickClock clock_;
  base::SimpleTestTickClock* env_clock_;
  scoped_refptr<test::FakeSingleThreadTaskRunner> runner_;
  scoped_refptr<CastEnvironment> env_;
  test::RecordingTransport transport_;
  scoped_ptr<CastSender> sender_;
  VideoSenderConfig video_;
  AudioSenderConfig audio_;
  std::vector<OperationalStatus> video_statuses_, audio_statuses_;
};

TEST_F(CastSenderTest, FrameInputsAppearWithStatusOneAndStayTheSame) {
  Initialize();
  EXPECT_FALSE(sender_->audio_frame_input());
  EXPECT_FALSE(sender_->video_frame_input());
  runner_->RunTasks();
  EXPECT_EQ(std::vector<OperationalStatus>({STATUS_INITIALIZED}), video_statuses_);
  EXPECT_EQ(std::vector<OperationalStatus>({STATUS_INITIALIZED}), audio_statuses_);
  scoped_refptr<AudioFrameInput> audio = sender_->audio_frame_input();
  ASSERT_TRUE(audio);
  EXPECT_EQ(audio, sender_->audio_frame_input());
  scoped_refptr<VideoFrameInput> video = sender_->video_frame_input();
  ASSERT_TRUE(video);
  ASSERT_TRUE(video->CanMakeEncoderFrames());
  // A new size: none at first, and the encoder re-creates its session.
  EXPECT_FALSE(video->MakeEncoderFrame(gfx::Size(64, 48), base::TimeDelta()));
  runner_->RunTasks();
  EXPECT_EQ(std::vector<OperationalStatus>({STATUS_INITIALIZED, STATUS_CODEC_REINIT_PENDING, STATUS_INITIALIZED}),
            video_statuses_);
  scoped_refptr<VideoFrame> frame = video->MakeEncoderFrame(gfx::Size(64, 48), Ms(1));
  ASSERT_TRUE(frame);
  test::FillMovingPattern(frame->cv_pixel_buffer(), 0);
  video->InsertRawVideoFrame(frame, env_clock_->NowTicks());
  runner_->RunTasks();
  impl()->video_sender_for_testing();
  EXPECT_EQ(video, sender_->video_frame_input());
  // The statuses of later sessions go to the same callback; one input.
  EXPECT_EQ(3u, video_statuses_.size());

  sender_->SetTargetPlayoutDelay(Ms(250));
  EXPECT_EQ(Ms(250), impl()->video_sender_for_testing()->target_playout_delay());
  EXPECT_EQ(Ms(250), impl()->audio_sender_for_testing()->target_playout_delay());
  sender_->SetTargetPlayoutDelay(Ms(350));
  EXPECT_EQ(Ms(350), impl()->video_sender_for_testing()->target_playout_delay());
  EXPECT_EQ(Ms(300), impl()->audio_sender_for_testing()->target_playout_delay());
}

TEST_F(CastSenderTest, UnsupportedAudioGetsNoInput) {
  audio_.codec = CODEC_AUDIO_DEFAULT;
  Initialize();
  runner_->RunTasks();
  EXPECT_EQ(std::vector<OperationalStatus>({STATUS_UNSUPPORTED_CODEC}), audio_statuses_);
  EXPECT_FALSE(sender_->audio_frame_input());
  EXPECT_TRUE(sender_->video_frame_input());
}

// Frame inputs called from several threads at once; the posts land on MAIN
// and nothing touches the senders off it (ThreadSanitizer watches).
TEST_F(CastSenderTest, FrameInputsFromManyThreadsAndAfterTheSenderIsGone) {
  Initialize();
  runner_->RunTasks();
  scoped_refptr<AudioFrameInput> audio = sender_->audio_frame_input();
  scoped_refptr<VideoFrameInput> video = sender_->video_frame_input();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([audio, video, t] {
      for (int i = 0; i < 10; ++i) {
        auto bus = AudioBus::Create(2, 480);
        bus->Zero();
        audio->InsertAudio(std::move(bus), base::TimeTicks() + Ms(1000 + t * 100 + i));
        video->MakeEncoderFrame(gfx::Size(64, 48), Ms(i));
      }
    });
  }
  for (auto& th : threads) th.join();
  runner_->RunTasks();
  runner_->RunTasks();
  // After the cast sender is gone, frames and buses are dropped quietly and
  // released on MAIN.
  sender_.reset();
  bool released = false;
  scoped_refptr<VideoFrame> frame = VideoFrame::WrapCVPixelBuffer(
      platform::PixelBuffer::create(64, 48, platform::PixelFormat::k420v), Ms(5));
  frame->AddDestructionObserver(base::Bind([](bool* r) { *r = true; }, &released));
  video->InsertRawVideoFrame(frame, env_clock_->NowTicks());
  frame = nullptr;
  EXPECT_FALSE(released);
  auto bus = AudioBus::Create(2, 480);
  audio->InsertAudio(std::move(bus), env_clock_->NowTicks());
  runner_->RunTasks();
  EXPECT_TRUE(released);
}

}  // namespace
}  // namespace cast
}  // namespace media
