/*
 * Creates and copies audio stream descriptors behind shared pointers and accepts just two sample
 * rates.
 */
#include "kit/remote_display/audio_stream_descriptor.h"

#include <stdexcept>
#include <string>

LYRAudioStreamDescriptor::LYRAudioStreamDescriptor() : LYRStreamDescriptor(127) {}

std::shared_ptr<LYRAudioStreamDescriptor> LYRAudioStreamDescriptor::create() {
  return std::shared_ptr<LYRAudioStreamDescriptor>(new LYRAudioStreamDescriptor());
}

std::shared_ptr<LYRAudioStreamDescriptor> LYRAudioStreamDescriptor::copy() const {
  auto c = create();
  c->copyBaseFrom(*this);
  // Fields declared in this class must be copied here by hand, as copyBaseFrom is given only the
  // base part to fill in.
  c->sample_rate_ = sample_rate_;
  return c;
}

void LYRAudioStreamDescriptor::setSampleRate(int32_t sampleRate) {
  if (sampleRate != 44100 && sampleRate != 48000) {
    throw std::invalid_argument("Invalid sample rate (" + std::to_string(sampleRate) + ").");
  }
  sample_rate_ = sampleRate;
}
