// Converts audio between stream formats: float planar PCM to AAC access
// units, or linear PCM to linear PCM of another sample layout, rate or
// channel count. Pulls its input through a callback while it fills the
// output. Used on one thread at a time; owned by its creator.
#ifndef PLATFORM_AUDIO_AUDIO_CONVERTER_H_
#define PLATFORM_AUDIO_AUDIO_CONVERTER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/audio/audio_stream_format.h"

namespace platform {

class AudioConverter {
 public:
  // Asked for `*packets` input packets (frames for PCM), the callback points
  // `data`'s buffers at them, sets `*packets` to what it gave and answers a
  // status: 0 to go on, anything else (with 0 packets) to end this fill.
  // The buffers must stay valid until the next call or the end of the fill.
  using InputCallback = std::function<int32_t(uint32_t* packets, AudioBufferList* data)>;

  enum class PrimeMethod { kNormal, kNone };

  // Float planar PCM to AAC, or PCM to PCM; kAudioErrorUnsupportedFormat for
  // anything else.
  static int32_t create(const AudioStreamFormat& input, const AudioStreamFormat& output,
                        std::unique_ptr<AudioConverter>* out);

  virtual ~AudioConverter() = default;

  // Encoders: the target bit rate; must come before the first property that
  // opens the codec.
  virtual int32_t setEncodeBitRate(uint32_t bits_per_second) = 0;
  virtual int32_t setPrimeMethod(PrimeMethod method) = 0;
  // The output format with every field the converter knows filled in.
  virtual int32_t currentOutputStreamDescription(AudioStreamFormat* format) = 0;
  virtual int32_t maximumOutputPacketSize(uint32_t* size) = 0;
  // Codec configuration (an AAC AudioSpecificConfig); empty for PCM.
  virtual int32_t compressionMagicCookie(std::vector<uint8_t>* cookie) = 0;
  // Fills up to `*packets` output packets (frames for PCM) into `output`,
  // with one description per packet for compressed output. On return
  // `*packets` holds what was produced; the status is the input callback's
  // when it ended the fill early.
  virtual int32_t fillComplexBuffer(const InputCallback& input, uint32_t* packets,
                                    AudioBufferList* output,
                                    AudioPacketDescription* descriptions) = 0;
  // Drops buffered input and output.
  virtual int32_t reset() = 0;
};

}  // namespace platform

#endif  // PLATFORM_AUDIO_AUDIO_CONVERTER_H_
