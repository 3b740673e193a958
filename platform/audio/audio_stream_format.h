// Descriptions of audio streams and the buffers that carry them, as the
// audio converter and the ADTS writer take them.
#ifndef PLATFORM_AUDIO_AUDIO_STREAM_FORMAT_H_
#define PLATFORM_AUDIO_AUDIO_STREAM_FORMAT_H_

#include <cstdint>
#include <vector>

namespace platform {

constexpr uint32_t AudioFourCC(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
         (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

constexpr uint32_t kAudioFormatLinearPCM = AudioFourCC("lpcm");
constexpr uint32_t kAudioFormatMPEG4AAC = AudioFourCC("aac ");

// Linear PCM flags.
constexpr uint32_t kAudioFormatFlagIsFloat = 1u << 0;
constexpr uint32_t kAudioFormatFlagIsBigEndian = 1u << 1;
constexpr uint32_t kAudioFormatFlagIsSignedInteger = 1u << 2;
constexpr uint32_t kAudioFormatFlagIsPacked = 1u << 3;
constexpr uint32_t kAudioFormatFlagIsNonInterleaved = 1u << 5;
// Float, packed, one buffer per channel: 41.
constexpr uint32_t kAudioFormatFlagsFloatPlanar =
    kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;

// Audio status codes: 0 is success.
enum AudioStatus : int32_t {
  kAudioOk = 0,
  // The input callback's "no more data for now".
  kAudioNoMoreInputNow = -1,
  kAudioErrorUnsupportedFormat = 1718449215,  // 'fmt?'
  kAudioErrorBadProperty = 1886547824,        // 'prop'
  kAudioErrorBadBuffer = 561211770,           // '!buf'
  kAudioErrorEncoder = 561015652,             // '!enc' (the codec library failed)
  kAudioErrorFile = 1954115647,               // 'typ?'
};

struct AudioStreamFormat {
  double sample_rate = 0;
  uint32_t format_id = 0;
  uint32_t format_flags = 0;
  uint32_t bytes_per_packet = 0;
  uint32_t frames_per_packet = 0;
  uint32_t bytes_per_frame = 0;
  uint32_t channels_per_frame = 0;
  uint32_t bits_per_channel = 0;
  uint32_t reserved = 0;

  // Float planar linear PCM at a rate and channel count.
  static AudioStreamFormat FloatPlanar(double rate, uint32_t channels);
  bool isNonInterleaved() const { return format_flags & kAudioFormatFlagIsNonInterleaved; }
};

struct AudioBuffer {
  uint32_t channels = 0;
  uint32_t byte_size = 0;
  void* data = nullptr;
};
using AudioBufferList = std::vector<AudioBuffer>;

struct AudioPacketDescription {
  int64_t start_offset = 0;
  uint32_t variable_frames_in_packet = 0;
  uint32_t data_byte_size = 0;
};

}  // namespace platform

#endif  // PLATFORM_AUDIO_AUDIO_STREAM_FORMAT_H_
