#pragma once

#include <cstdint>
#include <memory>

#include "kit/remote_display/stream_descriptor.h"

// The audio stream of a mirroring session: AAC, two channels, 44100 or
// 48000 Hz. Same thread rules as LYRStreamDescriptor.
class LYRAudioStreamDescriptor : public LYRStreamDescriptor {
 public:
  static std::shared_ptr<LYRAudioStreamDescriptor> create();
  std::shared_ptr<LYRAudioStreamDescriptor> copy() const;

  uint8_t channels() const { return 2; }
  int32_t sampleRate() const { return sample_rate_; }
  // 44100 or 48000; anything else throws std::invalid_argument
  // "Invalid sample rate (%d)." and keeps the old value.
  void setSampleRate(int32_t sampleRate);

 private:
  LYRAudioStreamDescriptor();

  int32_t sample_rate_ = 48000;
};
