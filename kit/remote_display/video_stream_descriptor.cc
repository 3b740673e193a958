/*
 * Checks the video stream's resolution, frame rate and quality on the way in, and derives the
 * picture size and the rational frame rate from them. The setters here throw before they store, so
 * a refused value leaves the old one in place.
 */
#include "kit/remote_display/video_stream_descriptor.h"

#include <cstdio>
#include <stdexcept>
#include <string>

namespace {
bool IsFrameRate(int32_t rate) {
  return rate == 15 || rate == 24 || rate == 25 || rate == 30 || rate == 60;
}
}  // namespace

LYRVideoStreamDescriptor::LYRVideoStreamDescriptor() : LYRStreamDescriptor(96) {}

std::shared_ptr<LYRVideoStreamDescriptor> LYRVideoStreamDescriptor::create() {
  return std::shared_ptr<LYRVideoStreamDescriptor>(new LYRVideoStreamDescriptor());
}

// A field added to the class must be added here too, or copies fall back to its default.
std::shared_ptr<LYRVideoStreamDescriptor> LYRVideoStreamDescriptor::copy() const {
  auto c = create();
  c->copyBaseFrom(*this);
  c->resolution_ = resolution_;
  c->frame_rate_ = frame_rate_;
  c->disable_adaptive_bitrate_ = disable_adaptive_bitrate_;
  c->max_keyframe_interval_ = max_keyframe_interval_;
  c->max_keyframe_interval_duration_ = max_keyframe_interval_duration_;
  c->quality_ = quality_;
  c->max_number_of_video_buffers_used_ = max_number_of_video_buffers_used_;
  return c;
}

void LYRVideoStreamDescriptor::setResolution(int32_t resolution) {
  if (resolution != 480 && resolution != 720 && resolution != 1080) {
    throw std::invalid_argument("Invalid resolution (" + std::to_string(resolution) + ").");
  }
  resolution_ = resolution;
}

uint32_t LYRVideoStreamDescriptor::width() const {
  switch (resolution_) {
    case 480:
      return 848;
    case 720:
      return 1280;
    case 1080:
      return 1920;
  }
  return 0;
}

uint32_t LYRVideoStreamDescriptor::height() const {
  // The resolution is itself the height, but it counts only when width() knows it, so the size is
  // never half zero.
  return width() == 0 ? 0 : static_cast<uint32_t>(resolution_);
}

void LYRVideoStreamDescriptor::setFrameRate(int32_t frameRate) {
  if (!IsFrameRate(frameRate)) {
    throw std::invalid_argument("Invalid frame rate (" + std::to_string(frameRate) + ").");
  }
  frame_rate_ = frameRate;
}

LYRRationalNumber LYRVideoStreamDescriptor::rationalFrameRate() const {
  if (!IsFrameRate(frame_rate_)) return {};
  // A rate of 30 becomes 30000/1000.
  return {static_cast<uint32_t>(frame_rate_) * 1000u, 1000u};
}

void LYRVideoStreamDescriptor::setQuality(float quality) {
  // Written as a negated range test so that NaN, which fails both comparisons, is refused as well.
  if (!(quality >= 0.0f && quality <= 1.0f)) {
    char message[64];
    std::snprintf(message, sizeof message, "Invalid quality (%f).", static_cast<double>(quality));
    throw std::invalid_argument(message);
  }
  quality_ = quality;
}
