// Planar 32-bit float audio: one array per channel, either owned in one
// 16-byte aligned block or pointing at memory someone else owns (a wrapper).
// Handed between threads with its ownership; used by one thread at a time.
#ifndef MEDIA_BASE_AUDIO_BUS_H_
#define MEDIA_BASE_AUDIO_BUS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/memory/aligned_memory.h"

namespace media {

class AudioBus {
 public:
  static constexpr int kMaxChannels = 32;
  // Channel starts are aligned to this many bytes.
  static constexpr int kChannelAlignment = 16;

  // A violated limit (1..32 channels, at least 1 frame) stops the program:
  // callers respect them.
  static std::unique_ptr<AudioBus> Create(int channels, int frames);
  static std::unique_ptr<AudioBus> CreateWrapper(int channels);

  virtual ~AudioBus();
  AudioBus(const AudioBus&) = delete;
  AudioBus& operator=(const AudioBus&) = delete;

  int channels() const { return static_cast<int>(channel_data_.size()); }
  int frames() const { return frames_; }
  float* channel(int channel) { return channel_data_[channel]; }
  const float* channel(int channel) const { return channel_data_[channel]; }

  // Wrapper buses only.
  void SetChannelData(int channel, float* data);
  void set_frames(int frames);
  bool is_wrapper() const { return is_wrapper_; }

  // Interleaves frames [start, start + count) as 1-byte unsigned, 2- or
  // 4-byte signed samples; any other size writes count x bytes zeros.
  void ToInterleavedPartial(int start_frame, int frame_count, int bytes_per_sample,
                            void* destination) const;
  void CopyPartialFramesTo(int source_start_frame, int frame_count, int dest_start_frame,
                           AudioBus* dest) const;
  void Zero();
  void ZeroFrames(int start_frame, int frame_count);

 protected:
  AudioBus(int channels, int frames);
  explicit AudioBus(int channels);

 private:
  std::unique_ptr<float, base::AlignedFreeDeleter> data_;
  std::vector<float*> channel_data_;
  int frames_ = 0;
  bool is_wrapper_ = false;
};

}  // namespace media

#endif  // MEDIA_BASE_AUDIO_BUS_H_
