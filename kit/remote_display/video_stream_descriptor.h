#pragma once

#include <cstdint>
#include <memory>

#include "kit/remote_display/stream_descriptor.h"

// The bit rates the video sender works between, in bits per second; with
// adaptive bit rate off it stays at kLYRVideoStartBitrate. The OFFER announces
// the highest rate the sender may reach.
inline constexpr uint32_t kLYRVideoMaxBitrate = 5000000;
inline constexpr uint32_t kLYRVideoMinBitrate = 1000000;
inline constexpr uint32_t kLYRVideoStartBitrate = 3000000;

// The video stream of a mirroring session: H.264 at one of three sizes and
// five frame rates. Same thread rules as LYRStreamDescriptor.
class LYRVideoStreamDescriptor : public LYRStreamDescriptor {
 public:
  static std::shared_ptr<LYRVideoStreamDescriptor> create();
  std::shared_ptr<LYRVideoStreamDescriptor> copy() const;

  int32_t resolution() const { return resolution_; }
  // 480, 720 or 1080, else std::invalid_argument "Invalid resolution (%d).".
  void setResolution(int32_t resolution);
  // Derived from the resolution: 848, 1280, 1920 by 480, 720, 1080; 0 by 0
  // for anything else.
  uint32_t width() const;
  uint32_t height() const;

  int32_t frameRate() const { return frame_rate_; }
  // 15, 24, 25, 30 or 60, else std::invalid_argument "Invalid frame rate (%d).".
  void setFrameRate(int32_t frameRate);
  // The frame rate × 1000 over 1000; 0/0 for a rate outside the five.
  LYRRationalNumber rationalFrameRate() const;

  bool disableAdaptiveBitrate() const { return disable_adaptive_bitrate_; }
  // The highest bit rate the sender is configured to reach.
  uint32_t maxBitrate() const {
    return disable_adaptive_bitrate_ ? kLYRVideoStartBitrate : kLYRVideoMaxBitrate;
  }
  void setDisableAdaptiveBitrate(bool v) { disable_adaptive_bitrate_ = v; }
  int32_t maxKeyframeInterval() const { return max_keyframe_interval_; }
  void setMaxKeyframeInterval(int32_t v) { max_keyframe_interval_ = v; }
  float maxKeyframeIntervalDuration() const { return max_keyframe_interval_duration_; }
  void setMaxKeyframeIntervalDuration(float v) { max_keyframe_interval_duration_ = v; }
  float quality() const { return quality_; }
  // 0.0 to 1.0 inclusive, else std::invalid_argument "Invalid quality (%f).".
  void setQuality(float quality);
  int32_t maxNumberOfVideoBuffersUsed() const { return max_number_of_video_buffers_used_; }
  void setMaxNumberOfVideoBuffersUsed(int32_t v) { max_number_of_video_buffers_used_ = v; }

 private:
  LYRVideoStreamDescriptor();

  int32_t resolution_ = 720;
  int32_t frame_rate_ = 30;
  bool disable_adaptive_bitrate_ = false;
  int32_t max_keyframe_interval_ = 240;
  float max_keyframe_interval_duration_ = 240.0f;
  float quality_ = 0.5f;
  int32_t max_number_of_video_buffers_used_ = 0;
};
