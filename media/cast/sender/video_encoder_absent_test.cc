// In a process where the compression layer is switched off, video has no
// encoder: the sender reports status 4 and never accepts a frame.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "base/bind.h"
#include "base/time/simple_test_tick_clock.h"
#include "media/cast/sender/h264_vt_encoder.h"
#include "media/cast/sender/video_sender.h"
#include "media/cast/test/fake_single_thread_task_runner.h"
#include "media/cast/test/recording_transport.h"

namespace media {
namespace cast {
namespace {

TEST(VideoEncoderAbsentTest, NoCompressionLayerMeansStatusFour) {
  VideoSenderConfig config;
  config.codec = CODEC_VIDEO_H264;
  // The configuration names a real codec, so the status expected below comes from the switched-off
  // layer and not from an unset codec.
  EXPECT_FALSE(H264VideoToolboxEncoder::IsSupported(config));

  base::SimpleTestTickClock clock;
  clock.Advance(base::TimeDelta::FromSeconds(1));
  scoped_refptr<test::FakeSingleThreadTaskRunner> runner(new test::FakeSingleThreadTaskRunner(&clock));
  auto env_clock = std::make_unique<base::SimpleTestTickClock>();
  env_clock->SetNowTicks(clock.NowTicks());
  scoped_refptr<CastEnvironment> env(new CastEnvironment(std::move(env_clock), runner, runner, nullptr));
  test::RecordingTransport transport;
  std::vector<OperationalStatus> statuses;
  {
    // The constructor that takes no encoder is used on purpose, so that VideoEncoder::Create makes
    // the choice. The inner scope destroys the sender while the transport and the status list
    // still live.
    VideoSender sender(env, config,
                       base::Bind([](std::vector<OperationalStatus>* s, OperationalStatus st) { s->push_back(st); },
                                  &statuses),
                       CreateVideoEncodeAcceleratorCallback(), CreateVideoEncodeMemoryCallback(), &transport,
                       PlayoutDelayChangeCB());
    // The status is posted to MAIN and not run inside the constructor, so the list stays empty
    // until the tasks run.
    runner->RunTasks();
    EXPECT_EQ(std::vector<OperationalStatus>({STATUS_UNSUPPORTED_CODEC}), statuses);
    // The picture itself is valid, 64 by 48 and not null, so only the missing encoder can make
    // InsertRawVideoFrame return early.
    sender.InsertRawVideoFrame(
        VideoFrame::WrapCVPixelBuffer(platform::PixelBuffer::create(64, 48, platform::PixelFormat::k420v),
                                      base::TimeDelta()),
        clock.NowTicks());
    EXPECT_EQ(0, sender.frames_in_encoder());
  }
  // Runs what is still queued once the sender is gone.
  runner->RunTasks();
}

}  // namespace
}  // namespace cast
}  // namespace media
