// Writes AAC access units as ADTS frames (a 7-byte header without CRC in
// front of each) through a write callback, as an audio file writer with
// callbacks would. Used on one thread; owned by its creator.
#ifndef PLATFORM_AUDIO_ADTS_WRITER_H_
#define PLATFORM_AUDIO_ADTS_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/audio/audio_stream_format.h"

namespace platform {

class AdtsWriter {
 public:
  static constexpr size_t kHeaderSize = 7;
  // The 13-bit frame length field bounds a frame.
  static constexpr size_t kMaxFrameSize = (1 << 13) - 1;

  // Receives each piece of output; answers the bytes it took.
  using WriteCallback = std::function<size_t(const uint8_t* data, size_t size)>;

  // kAudioErrorUnsupportedFormat for a non-AAC format, a rate without an
  // ADTS frequency index or a channel count above 7.
  static int32_t create(const AudioStreamFormat& format, WriteCallback write,
                        std::unique_ptr<AdtsWriter>* out);

  // The codec configuration; its object type becomes the ADTS profile.
  int32_t setMagicCookie(const std::vector<uint8_t>& cookie);
  // Writes `count` packets described by `descriptions` from `data`; on
  // return `*written` holds the packets written.
  int32_t writePackets(const AudioPacketDescription* descriptions, uint32_t count,
                       const uint8_t* data, size_t data_size, uint32_t* written);

  // 0 for 96 kHz ... 12 for 7350 Hz, or -1.
  static int FrequencyIndex(double sample_rate);

 private:
  AdtsWriter(int frequency_index, int channels, WriteCallback write);

  const int frequency_index_;
  const int channels_;
  // AAC object type minus 1 (1 is LC).
  int profile_ = 1;
  WriteCallback write_;
};

}  // namespace platform

#endif  // PLATFORM_AUDIO_ADTS_WRITER_H_
