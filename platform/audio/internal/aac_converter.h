// Float planar PCM to AAC-LC access units over libavcodec's "aac" encoder.
#ifndef PLATFORM_AUDIO_INTERNAL_AAC_CONVERTER_H_
#define PLATFORM_AUDIO_INTERNAL_AAC_CONVERTER_H_

#include <memory>
#include <vector>

#include "platform/audio/audio_converter.h"

struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace platform {

// libavcodec's AAC encoder, linked in from the static archive
// (aac_codec_registry.cc).
const AVCodec* AacEncoderCodec();

// The codec opens lazily, at the first property or fill that needs it, so
// that the bit rate set after creation takes effect. At open it is primed
// with one silent frame: the encoder holds back its first frame, and after
// priming every 1024 input frames yield exactly one packet.
class AacConverter : public AudioConverter {
 public:
  static constexpr uint32_t kFramesPerPacket = 1024;
  // AAC allows at most 6144 bits per channel in one access unit.
  static constexpr uint32_t kMaxBytesPerChannel = 768;

  AacConverter(const AudioStreamFormat& input, const AudioStreamFormat& output);
  ~AacConverter() override;

  int32_t setEncodeBitRate(uint32_t bits_per_second) override;
  int32_t setPrimeMethod(PrimeMethod method) override;
  int32_t currentOutputStreamDescription(AudioStreamFormat* format) override;
  int32_t maximumOutputPacketSize(uint32_t* size) override;
  int32_t compressionMagicCookie(std::vector<uint8_t>* cookie) override;
  int32_t fillComplexBuffer(const InputCallback& input, uint32_t* packets, AudioBufferList* output,
                            AudioPacketDescription* descriptions) override;
  int32_t reset() override;

 private:
  int32_t Open();
  void Close();
  // Sends the frame held in frame_ (pending_ samples) and takes one packet.
  int32_t EncodePending(std::vector<uint8_t>* packet);

  const AudioStreamFormat input_;
  AudioStreamFormat output_;
  uint32_t bit_rate_ = 0;
  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  bool open_failed_ = false;
  // Input samples collected into frame_ so far.
  uint32_t pending_ = 0;
  int64_t next_pts_ = 0;
};

}  // namespace platform

#endif  // PLATFORM_AUDIO_INTERNAL_AAC_CONVERTER_H_
