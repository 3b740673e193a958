/*
 * Presents a planar float bus as a buffer list and channel pointers that a producer can fill. Both
 * views point straight into the bus's memory, so they are valid only while the object holds it.
 * The producer writes, sets the frame length, and reset() then passes the bus on.
 */
#include "kit/remote_display/remote_display_audio_buffer.h"

#include "base/logging.h"

std::unique_ptr<LYRRemoteDisplayAudioBufferFerriteImpl> LYRRemoteDisplayAudioBufferFerriteImpl::create(
    std::unique_ptr<media::AudioBus> bus, uint32_t capacity, int32_t sampleRate) {
  if (!bus || bus->channels() > kMaxChannels) return nullptr;
  return std::unique_ptr<LYRRemoteDisplayAudioBufferFerriteImpl>(
      new LYRRemoteDisplayAudioBufferFerriteImpl(std::move(bus), capacity, sampleRate));
}

LYRRemoteDisplayAudioBufferFerriteImpl::LYRRemoteDisplayAudioBufferFerriteImpl(
    std::unique_ptr<media::AudioBus> bus, uint32_t capacity, int32_t sampleRate)
    : bus_(std::move(bus)),
      sample_rate_(sampleRate),
      channels_(bus_->channels()),
      frame_capacity_(capacity) {
  for (int c = 0; c < channels_; ++c) {
    buffers_[c] = bus_->channel(c);
    // The byte size starts at 0 and is filled in by setFrameLength() below, which also checks that
    // the bus fits the capacity.
    abl_.push_back({1, 0, buffers_[c]});
  }
  setFrameLength(static_cast<uint32_t>(bus_->frames()));
}

platform::AudioStreamFormat LYRRemoteDisplayAudioBufferFerriteImpl::format() const {
  return platform::AudioStreamFormat::FloatPlanar(sample_rate_, static_cast<uint32_t>(channels_));
}

void LYRRemoteDisplayAudioBufferFerriteImpl::setFrameLength(uint32_t frameLength) {
  CHECK(frameLength <= frame_capacity_) << "frameLength <= _frameCapacity";
  if (!bus_) return;
  frame_length_ = frameLength;
  for (auto& b : abl_) b.byte_size = frameLength * sizeof(float);
  // A bus cannot hold zero frames; an empty buffer keeps its bus at full
  // length and is never sent (the session drops empty buffers).
  if (frameLength > 0) bus_->set_frames(static_cast<int>(frameLength));
}

std::unique_ptr<media::AudioBus> LYRRemoteDisplayAudioBufferFerriteImpl::reset() {
  abl_.clear();
  buffers_[0] = buffers_[1] = nullptr;
  frame_length_ = 0;
  // Leaves bus_ null, the state the accessors test for.
  return std::move(bus_);
}
