#include "media/cast/sender/cast_sender_impl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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
  size_t VideoFramesSent() const {
    return std::count_if(transport_.frames.begin(), transport_.frames.end(),
                         [this](const auto& f) { return f.first == video_.ssrc; });
  }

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

// What a receiver sees: it takes each stream's first sender report as where
// that stream's RTP clock stands against the wall clock, and plays by the
// RTP timestamps from then on. Sound lost early (ten buses after the second
// never come, before anything has been learnt about the capture clock)
// must not shift the audio clock against the video's: from the first
// second on, every audio sender report says what the first one predicts
// within two audio frames (43 ms) of what the video's reports say.
TEST_F(CastSenderTest, SenderReportsMapSoundAndPictureToTheSameTime) {
  Initialize();
  runner_->RunTasks();
  scoped_refptr<AudioFrameInput> audio = sender_->audio_frame_input();
  scoped_refptr<VideoFrameInput> video = sender_->video_frame_input();
  ASSERT_TRUE(audio && video);
  transport_.audio_rtt.Run(Ms(20));
  transport_.video_rtt.Run(Ms(20));
  const base::TimeTicks start = env_clock_->NowTicks();
  constexpr int kBusFrames = 1024;
  int bus = 0;
  int picture = 0;
  size_t video_frames_sent = 0;
  while (true) {
    const base::TimeDelta next_bus = base::TimeDelta::FromMicroseconds(int64_t{bus} * kBusFrames * 1000000 / 48000);
    const base::TimeDelta next_picture = base::TimeDelta::FromMicroseconds(int64_t{picture} * 1000000 / 30);
    const base::TimeDelta next = std::min(next_bus, next_picture);
    if (next > base::TimeDelta::FromSeconds(4)) break;
    runner_->Sleep(start + next - env_clock_->NowTicks());
    env_clock_->SetNowTicks(start + next);
    if (next == next_bus) {
      if (bus < 2 || bus >= 12) {
        auto samples = AudioBus::Create(2, kBusFrames);
        samples->Zero();
        audio->InsertAudio(std::move(samples), start + next);
      }
      ++bus;
    } else {
      scoped_refptr<VideoFrame> frame = video->MakeEncoderFrame(gfx::Size(64, 48), next);
      if (!frame) {
        frame = VideoFrame::WrapCVPixelBuffer(platform::PixelBuffer::create(64, 48, platform::PixelFormat::k420v),
                                              next);
      }
      test::FillMovingPattern(frame->cv_pixel_buffer(), picture);
      video->InsertRawVideoFrame(frame, start + next);
      ++picture;
      // The encoder works on its own thread: wait for this picture to be
      // sent before the clock moves on (its report is built when it is).
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (VideoFramesSent() <= video_frames_sent) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "picture " << picture << " was never sent";
        runner_->RunTasks();
        std::this_thread::yield();
      }
      video_frames_sent = VideoFramesSent();
    }
    runner_->RunTasks();
    // The receiver acknowledges everything at once.
    for (uint32_t ssrc : {video_.ssrc, audio_.ssrc}) {
      uint32_t last = 0;
      bool any = false;
      for (const auto& f : transport_.frames) {
        if (f.first == ssrc) {
          last = f.second.frame_id;
          any = true;
        }
      }
      if (!any) continue;
      RtcpCastMessage ack(ssrc);
      ack.ack_frame_id = last;
      (ssrc == video_.ssrc ? transport_.video_feedback : transport_.audio_feedback).Run(ack);
    }
    runner_->RunTasks();
  }

  // Each stream's reports: how far its clock has strayed, since its first
  // report, from the wall clock.
  struct Stray {
    base::TimeTicks when;
    double seconds;
  };
  auto strays = [&](uint32_t ssrc, int rate) {
    std::vector<Stray> out;
    const test::RecordingTransport::SenderReport* first = nullptr;
    int64_t unwrapped = 0;
    uint32_t previous = 0;
    for (const auto& r : transport_.reports) {
      if (r.ssrc != ssrc) continue;
      if (!first) {
        first = &r;
        previous = r.rtp_timestamp;
      }
      unwrapped += static_cast<int32_t>(r.rtp_timestamp - previous);
      previous = r.rtp_timestamp;
      out.push_back({r.time, double(unwrapped) / rate - (r.time - first->time).InSecondsF()});
    }
    return out;
  };
  const std::vector<Stray> audio_strays = strays(audio_.ssrc, 48000);
  const std::vector<Stray> video_strays = strays(video_.ssrc, 90000);
  ASSERT_FALSE(video_strays.empty());
  int checked = 0;
  for (const Stray& a : audio_strays) {
    if (a.when - audio_strays.front().when < base::TimeDelta::FromSeconds(1)) continue;
    const Stray* v = &video_strays.front();
    for (const Stray& candidate : video_strays) {
      if (candidate.when <= a.when) v = &candidate;
    }
    SCOPED_TRACE((a.when - start).InMillisecondsF());
    EXPECT_NEAR(v->seconds, a.seconds, 0.043);
    ++checked;
  }
  EXPECT_GE(checked, 5);
}

}  // namespace
}  // namespace cast
}  // namespace media
