/*
 * Holds float samples one channel after another and converts them to interleaved integers. An
 * owning bus points its channels into a single block it allocates, while a wrapper starts with
 * null channels and zero frames. A wrapper therefore needs SetChannelData for each channel and
 * then set_frames before samples are read or written. Constructors write no samples, so a new
 * owning bus needs Zero or a full write first.
 */
#include "media/base/audio_bus.h"

#include <cstring>

#include "base/logging.h"

namespace media {

namespace {

// Goes channel by channel, writing every channels-th slot: in stereo, frame 1 of channel 1 lands
// at index 3. dest needs room for count * channels elements.
template <typename T>
void Interleave(const AudioBus& bus, int start, int count, T* dest, T (*clamp)(float)) {
  const int channels = bus.channels();
  for (int ch = 0; ch < channels; ++ch) {
    const float* src = bus.channel(ch) + start;
    for (int i = 0; i < count; ++i) dest[i * channels + ch] = clamp(src[i]);
  }
}

int16_t ToInt16(float v) {
  if (v <= -1.0f) return -32768;
  if (v < 0.0f) return static_cast<int16_t>(v * 32768.0f);
  if (v < 1.0f) return static_cast<int16_t>(v * 32767.0f);
  if (v >= 1.0f) return 32767;
  return 0;  // NaN is silence
}

int32_t ToInt32(float v) {
  if (v <= -1.0f) return INT32_MIN;
  if (v >= 1.0f) return INT32_MAX;
  // NaN must be caught before the cast, which is undefined for it.
  if (!(v == v)) return 0;
  return static_cast<int32_t>(v * 2147483648.0f);
}

uint8_t ToUint8(float v) {
  if (v <= -1.0f) return 0;
  // Truncation happens before the shift to the 128 midpoint: -0.5 gives -64 + 128 = 64, and 0.5
  // gives 63 + 128 = 191.
  if (v < 0.0f) return static_cast<uint8_t>(static_cast<int>(v * 128.0f) + 128);
  if (v < 1.0f) return static_cast<uint8_t>(static_cast<int>(v * 127.0f) + 128);
  if (v >= 1.0f) return 255;
  return 128;
}

}  // namespace

AudioBus::AudioBus(int channels, int frames) : frames_(frames) {
  CHECK(frames > 0);
  CHECK(channels > 0 && channels <= kMaxChannels);
  // Rounds up to whole groups of four floats (16 bytes) so every channel start stays aligned: 5
  // frames take 8 floats. frames_ keeps the unpadded count.
  const int aligned_frames = (frames + 3) / 4 * 4;
  data_.reset(static_cast<float*>(
      base::AlignedAlloc(sizeof(float) * size_t(channels) * aligned_frames, kChannelAlignment)));
  for (int i = 0; i < channels; ++i) channel_data_.push_back(data_.get() + size_t(i) * aligned_frames);
}

AudioBus::AudioBus(int channels) : channel_data_(channels, nullptr), is_wrapper_(true) {
  CHECK(channels > 0);
}

AudioBus::~AudioBus() = default;

std::unique_ptr<AudioBus> AudioBus::Create(int channels, int frames) {
  return std::unique_ptr<AudioBus>(new AudioBus(channels, frames));
}

std::unique_ptr<AudioBus> AudioBus::CreateWrapper(int channels) {
  return std::unique_ptr<AudioBus>(new AudioBus(channels));
}

void AudioBus::SetChannelData(int channel, float* data) {
  CHECK(is_wrapper_);
  CHECK(data != nullptr);
  CHECK(channel >= 0 && channel < channels());
  // Only the pointer is stored; the memory must hold frames() floats and outlive its use here.
  channel_data_[channel] = data;
}

void AudioBus::set_frames(int frames) {
  CHECK(is_wrapper_);
  CHECK(frames > 0);
  CHECK(channels() >= 1 && channels() <= kMaxChannels);
  frames_ = frames;
}

void AudioBus::ToInterleavedPartial(int start_frame, int frame_count, int bytes_per_sample,
                                    void* destination) const {
  // Requiring one frame rejects a wrapper whose set_frames was not called.
  CHECK(start_frame >= 0 && frame_count >= 0 && frames_ >= 1);
  CHECK(start_frame + frame_count <= frames_);
  switch (bytes_per_sample) {
    case 1:
      Interleave<uint8_t>(*this, start_frame, frame_count, static_cast<uint8_t*>(destination),
                          ToUint8);
      break;
    case 2:
      Interleave<int16_t>(*this, start_frame, frame_count, static_cast<int16_t*>(destination),
                          ToInt16);
      break;
    case 4:
      Interleave<int32_t>(*this, start_frame, frame_count, static_cast<int32_t*>(destination),
                          ToInt32);
      break;
    default:
      std::memset(destination, 0, size_t(frame_count) * bytes_per_sample);
      break;
  }
}

void AudioBus::CopyPartialFramesTo(int source_start_frame, int frame_count, int dest_start_frame,
                                   AudioBus* dest) const {
  CHECK(channels() == dest->channels());
  CHECK(source_start_frame >= 0 && frame_count >= 0 && dest_start_frame >= 0);
  CHECK(source_start_frame + frame_count <= frames_);
  CHECK(dest_start_frame + frame_count <= dest->frames());
  for (int ch = 0; ch < channels(); ++ch) {
    // memcpy needs separate ranges, so overlapping frames of one bus cannot be shifted this way.
    std::memcpy(dest->channel(ch) + dest_start_frame, channel(ch) + source_start_frame,
                sizeof(float) * frame_count);
  }
}

void AudioBus::Zero() { ZeroFrames(0, frames_); }

void AudioBus::ZeroFrames(int start_frame, int frame_count) {
  CHECK(start_frame >= 0 && frame_count >= 0 && start_frame + frame_count <= frames_);
  for (int ch = 0; ch < channels(); ++ch) {
    std::memset(channel(ch) + start_frame, 0, sizeof(float) * frame_count);
  }
}

}  // namespace media
