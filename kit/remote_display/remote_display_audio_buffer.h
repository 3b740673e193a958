#pragma once

#include <cstdint>
#include <memory>

#include "kit/remote_display/remote_display_session.h"
#include "media/base/audio_bus.h"

// The session's audio buffer: a pool bus lent to a producer, seen as a list
// of non-interleaved float buffers (at most two channels). reset() hands the
// bus on (to the sender) and leaves the object empty. Used by one thread at
// a time; destroying it with the bus still inside returns the bus to its pool.
class LYRRemoteDisplayAudioBufferFerriteImpl : public LYRRemoteDisplayAudioBuffer {
 public:
  static constexpr int kMaxChannels = 2;

  // nullptr for a missing bus or one with more than two channels.
  static std::unique_ptr<LYRRemoteDisplayAudioBufferFerriteImpl> create(
      std::unique_ptr<media::AudioBus> bus, uint32_t capacity, int32_t sampleRate);

  platform::AudioStreamFormat format() const override;
  uint32_t frameCapacity() const override { return frame_capacity_; }
  uint32_t stride() const override { return sizeof(float); }
  uint32_t frameLength() const override { return bus_ ? frame_length_ : 0; }
  void setFrameLength(uint32_t frameLength) override;
  const platform::AudioBufferList* audioBufferList() const override { return bus_ ? &abl_ : nullptr; }
  platform::AudioBufferList* mutableAudioBufferList() override { return bus_ ? &abl_ : nullptr; }
  float* const* floatChannelData() const override { return bus_ ? buffers_ : nullptr; }

  // Gives the bus away (its frame count set to the frame length); the list
  // and the pointers are cleared.
  std::unique_ptr<media::AudioBus> reset();

 private:
  LYRRemoteDisplayAudioBufferFerriteImpl(std::unique_ptr<media::AudioBus> bus, uint32_t capacity,
                                         int32_t sampleRate);

  std::unique_ptr<media::AudioBus> bus_;
  platform::AudioBufferList abl_;
  float* buffers_[kMaxChannels] = {nullptr, nullptr};
  int32_t sample_rate_;
  int32_t channels_;
  uint32_t frame_capacity_;
  uint32_t frame_length_ = 0;
};
