// Linear PCM to linear PCM (sample type, layout, rate, channel count) over
// libswresample.
#ifndef PLATFORM_AUDIO_INTERNAL_PCM_CONVERTER_H_
#define PLATFORM_AUDIO_INTERNAL_PCM_CONVERTER_H_

#include <vector>

#include "platform/audio/audio_converter.h"

struct SwrContext;

namespace platform {

class PcmConverter : public AudioConverter {
 public:
  // Null when either side is not a PCM layout we can name.
  static std::unique_ptr<PcmConverter> Create(const AudioStreamFormat& input,
                                              const AudioStreamFormat& output);
  ~PcmConverter() override;

  int32_t setEncodeBitRate(uint32_t bits_per_second) override;
  int32_t setPrimeMethod(PrimeMethod method) override;
  int32_t currentOutputStreamDescription(AudioStreamFormat* format) override;
  int32_t maximumOutputPacketSize(uint32_t* size) override;
  int32_t compressionMagicCookie(std::vector<uint8_t>* cookie) override;
  int32_t fillComplexBuffer(const InputCallback& input, uint32_t* packets, AudioBufferList* output,
                            AudioPacketDescription* descriptions) override;
  int32_t reset() override;

 private:
  PcmConverter(const AudioStreamFormat& input, const AudioStreamFormat& output, int in_fmt,
               int out_fmt);
  int32_t Open();
  // Points `planes` at `list` (one entry per plane) for `frames` frames of
  // `format`, after checking the sizes; false for a list that does not fit.
  static bool Planes(const AudioStreamFormat& format, const AudioBufferList& list, uint32_t frames,
                     uint32_t frame_offset, std::vector<uint8_t*>* planes);

  const AudioStreamFormat input_;
  const AudioStreamFormat output_;
  const int in_fmt_;
  const int out_fmt_;
  SwrContext* swr_ = nullptr;
};

}  // namespace platform

#endif  // PLATFORM_AUDIO_INTERNAL_PCM_CONVERTER_H_
