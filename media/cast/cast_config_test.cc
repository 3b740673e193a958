/*
 * Pins the values that both sender configurations hold before a caller sets anything, so that a
 * changed default in the header fails here.
 */
#include "media/cast/cast_config.h"

#include <gtest/gtest.h>

namespace media {
namespace cast {
namespace {

TEST(CastConfigTest, VideoDefaults) {
  VideoSenderConfig config;
  EXPECT_EQ(0u, config.ssrc);
  EXPECT_EQ(0u, config.receiver_ssrc);
  EXPECT_EQ(base::TimeDelta(), config.min_playout_delay);
  EXPECT_EQ(base::TimeDelta::FromMilliseconds(100), config.max_playout_delay);
  EXPECT_FALSE(config.use_external_encoder);
  EXPECT_EQ(5000000, config.max_bitrate);
  EXPECT_EQ(1000000, config.min_bitrate);
  EXPECT_EQ(5000000, config.start_bitrate);
  EXPECT_EQ(30, config.max_frame_rate);
  EXPECT_EQ(1, config.max_number_of_video_buffers_used);
  EXPECT_EQ(CODEC_VIDEO_DEFAULT, config.codec);
  // The line above would still pass if the enum were renumbered; this one would not, and the
  // number is what crosses the stack.
  EXPECT_EQ(5, static_cast<int>(config.codec));
  EXPECT_TRUE(config.aes_key.empty());
  EXPECT_TRUE(config.aes_iv_mask.empty());
  EXPECT_EQ(0, config.max_keyframe_interval);
  EXPECT_FLOAT_EQ(0.0f, config.max_keyframe_interval_duration);
  EXPECT_FLOAT_EQ(0.5f, config.quality);
}

TEST(CastConfigTest, AudioDefaults) {
  AudioSenderConfig config;
  // 1 is CODEC_AUDIO_DEFAULT, which has no encoder, so a caller has to choose a codec.
  EXPECT_EQ(1, static_cast<int>(config.codec));
  EXPECT_EQ(0, config.frequency);
  EXPECT_EQ(0, config.channels);
  EXPECT_EQ(0, config.bitrate);
  // The inherited fields are checked through this type as well, since its constructor could set
  // them differently from the video one.
  EXPECT_FALSE(config.use_external_encoder);
  EXPECT_EQ(base::TimeDelta(), config.min_playout_delay);
  EXPECT_EQ(base::TimeDelta::FromMilliseconds(100), config.max_playout_delay);
}

}  // namespace
}  // namespace cast
}  // namespace media
