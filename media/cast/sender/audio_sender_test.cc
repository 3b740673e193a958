#include "media/cast/sender/audio_sender.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "base/bind.h"
#include "base/time/simple_test_tick_clock.h"
#include "media/cast/test/fake_single_thread_task_runner.h"
#include "media/cast/test/recording_transport.h"

namespace media {
namespace cast {
namespace {

base::TimeDelta Ms(int64_t ms) { return base::TimeDelta::FromMilliseconds(ms); }

constexpr int kRate = 48000;
constexpr int kBusFrames = 1024;

// An audio sender in virtual time against a scripted lossy receiver: each
// frame arrives 25 ms after it was sent, or, when its first copy is lost,
// 125 ms after through a retransmission; the receiver acknowledges
// cumulatively with every bus. Each wait for a lost frame nearly fills the
// playout delay, so the in-flight rules drop a frame or two of sound at a
// time.
class AudioSenderLossTest : public ::testing::Test {
 protected:
  AudioSenderLossTest() : runner_(new test::FakeSingleThreadTaskRunner(&clock_)) {
    clock_.Advance(base::TimeDelta::FromSeconds(100));
    auto env_clock = std::make_unique<base::SimpleTestTickClock>();
    env_clock_ = env_clock.get();
    env_clock_->SetNowTicks(clock_.NowTicks());
    env_ = new CastEnvironment(std::move(env_clock), runner_, runner_, nullptr);
  }
  ~AudioSenderLossTest() override {
    sender_.reset();
    runner_->RunTasks();
  }

  void Make() {
    sender_.reset();
    runner_->RunTasks();
    transport_ = test::RecordingTransport();
    arrivals_.clear();
    acked_ = 0;
    AudioSenderConfig config;
    config.ssrc = 1;
    config.receiver_ssrc = 2;
    config.codec = CODEC_AUDIO_AAC;
    config.bitrate = 128000;
    config.frequency = kRate;
    config.channels = 2;
    config.min_playout_delay = Ms(100);
    config.max_playout_delay = Ms(100);
    sender_ = std::make_unique<AudioSender>(env_, config, base::Bind([](OperationalStatus) {}), &transport_);
    runner_->RunTasks();
  }

  // Streams `seconds` of 1024-sample buses (as the remote-display audio
  // input hands them on) stamped with their capture times, each off by up
  // to `jitter_ms` either way (a source that stamps its reads from the
  // clock as they come).
  void Stream(int seconds, double loss, int jitter_ms = 0) {
    std::mt19937 random(7);
    std::bernoulli_distribution lost(loss);
    std::uniform_int_distribution<int64_t> noise(-jitter_ms * 1000, jitter_ms * 1000);
    const base::TimeTicks start = clock_.NowTicks();
    int64_t samples = 0;
    size_t seen = 0;
    transport_.audio_rtt.Run(Ms(50));
    while (samples < int64_t{seconds} * kRate) {
      auto bus = AudioBus::Create(2, kBusFrames);
      bus->Zero();
      sender_->InsertAudio(std::move(bus),
                           start + base::TimeDelta::FromMicroseconds(samples * 1000000 / kRate + noise(random)));
      samples += kBusFrames;
      runner_->RunTasks();
      for (; seen < transport_.frames.size(); ++seen) {
        arrivals_.push_back(clock_.NowTicks() + Ms(lost(random) ? 125 : 25));
      }
      // Cumulative acknowledgement of what arrived without a gap.
      while (acked_ < arrivals_.size() && arrivals_[acked_] <= clock_.NowTicks()) ++acked_;
      if (acked_ > 0) {
        RtcpCastMessage message(2);
        message.ack_frame_id = transport_.frames[acked_ - 1].second.frame_id;
        transport_.audio_feedback.Run(message);
      }
      const base::TimeTicks next = start + base::TimeDelta::FromMicroseconds(samples * 1000000 / kRate);
      clock_.Advance(next - clock_.NowTicks());
      env_clock_->SetNowTicks(clock_.NowTicks());
      runner_->RunTasks();
    }
  }

  // RTP units per second of the sender reports after the first second
  // (least squares over report time).
  double ReportSlope() const {
    const base::TimeTicks t0 = transport_.reports.front().time;
    double n = 0, st = 0, sr = 0, stt = 0, str = 0;
    int64_t unwrapped = 0;
    uint32_t previous = transport_.reports.front().rtp_timestamp;
    for (const auto& r : transport_.reports) {
      unwrapped += static_cast<int32_t>(r.rtp_timestamp - previous);
      previous = r.rtp_timestamp;
      const double t = (r.time - t0).InSecondsF();
      if (t < 1.0) continue;
      n += 1;
      st += t;
      sr += unwrapped;
      stt += t * t;
      str += t * unwrapped;
    }
    return (n * str - st * sr) / (n * stt - st * st);
  }

  base::SimpleTestTickClock clock_;
  base::SimpleTestTickClock* env_clock_;
  scoped_refptr<test::FakeSingleThreadTaskRunner> runner_;
  scoped_refptr<CastEnvironment> env_;
  test::RecordingTransport transport_;
  std::unique_ptr<AudioSender> sender_;
  std::vector<base::TimeTicks> arrivals_;  // per frame sent, in sending order
  size_t acked_ = 0;
};

// Under loss the sender drops sound, but the RTP clock of the sender
// reports keeps pace with the wall clock: a receiver that places sound by
// them stays in step with the video. Capture times that jitter with no
// sound missing move neither: every frame follows the one before by exactly
// one frame of samples. Whatever happens, timestamps stay on the frame grid.
TEST_F(AudioSenderLossTest, SenderReportsKeepTheTimeBaseUnderLossAndJitter) {
  struct Case {
    const char* name;
    double loss;
    int jitter_ms;
  };
  const Case cases[] = {{"clean", 0.0, 0},          {"5 ms jitter", 0.0, 5},  {"8 ms jitter", 0.0, 8},
                        {"12 ms jitter", 0.0, 12},  {"20 ms jitter", 0.0, 20}, {"25 % loss", 0.25, 0},
                        {"25 % loss, 20 ms jitter", 0.25, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make();
    Stream(20, c.loss, c.jitter_ms);
    ASSERT_GT(transport_.reports.size(), 30u);
    if (c.loss > 0) {
      EXPECT_LT(transport_.frames.size(), 20u * kRate / 1024 * 9 / 10) << "sound was dropped";
    } else {
      EXPECT_EQ(transport_.frames.size(), (20u * kRate + 1023) / 1024) << "nothing was dropped";
    }
    EXPECT_NEAR(kRate, ReportSlope(), kRate * 0.005);
    int jumps = 0;
    for (size_t i = 1; i < transport_.frames.size(); ++i) {
      const uint32_t step = transport_.frames[i].second.rtp_timestamp - transport_.frames[i - 1].second.rtp_timestamp;
      ASSERT_EQ(0u, step % 1024) << "off the frame grid at frame " << i;
      ASSERT_GT(step, 0u);
      jumps += step != 1024;
    }
    if (c.loss == 0) {
      EXPECT_EQ(0, jumps);
    }
  }
}

}  // namespace
}  // namespace cast
}  // namespace media
