/*
 * Puts a 7-byte ADTS header before each AAC packet and passes header and payload to the callback
 * as two writes. The frequency index and channel count are fixed by create, while setMagicCookie
 * sets the profile that later headers carry. Packets are checked and written one by one, so a bad
 * one ends the call with the earlier ones already out.
 */
#include "platform/audio/adts_writer.h"

#include <memory>

namespace platform {

int AdtsWriter::FrequencyIndex(double sample_rate) {
  // The position in this table is the value that goes into the header, so the order must not
  // change. Rates match exactly: 47999 gives -1.
  static const int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                               22050, 16000, 12000, 11025, 8000,  7350};
  for (int i = 0; i < 13; ++i) {
    if (sample_rate == kRates[i]) return i;
  }
  return -1;
}

int32_t AdtsWriter::create(const AudioStreamFormat& format, WriteCallback write,
                           std::unique_ptr<AdtsWriter>* out) {
  const int index = FrequencyIndex(format.sample_rate);
  if (format.format_id != kAudioFormatMPEG4AAC || index < 0 || format.channels_per_frame < 1 ||
      format.channels_per_frame > 7 || !write) {
    return kAudioErrorUnsupportedFormat;
  }
  out->reset(new AdtsWriter(index, static_cast<int>(format.channels_per_frame), std::move(write)));
  return kAudioOk;
}

AdtsWriter::AdtsWriter(int frequency_index, int channels, WriteCallback write)
    : frequency_index_(frequency_index), channels_(channels), write_(std::move(write)) {}

int32_t AdtsWriter::setMagicCookie(const std::vector<uint8_t>& cookie) {
  if (cookie.size() < 2) return kAudioErrorBadProperty;
  // The top five bits hold the object type: 0x11 >> 3 is 2, which becomes profile 1.
  const int object_type = cookie[0] >> 3;
  // ADTS carries object types 1 to 4 only.
  if (object_type < 1 || object_type > 4) return kAudioErrorUnsupportedFormat;
  profile_ = object_type - 1;
  return kAudioOk;
}

int32_t AdtsWriter::writePackets(const AudioPacketDescription* descriptions, uint32_t count,
                                 const uint8_t* data, size_t data_size, uint32_t* written) {
  *written = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const AudioPacketDescription& d = descriptions[i];
    const size_t frame_length = kHeaderSize + d.data_byte_size;
    // The offset is checked against data_size first, so the unsigned subtraction after it cannot
    // wrap.
    if (d.start_offset < 0 || size_t(d.start_offset) > data_size ||
        d.data_byte_size > data_size - size_t(d.start_offset) || frame_length > kMaxFrameSize) {
      return kAudioErrorBadBuffer;
    }
    uint8_t header[kHeaderSize];
    header[0] = 0xFF;
    header[1] = 0xF1;  // sync, MPEG-4, layer 0, no CRC
    // The channel count straddles two bytes, its high bit here and its low two in the next.
    // Profile 1, index 3 and 2 channels give 0x40 | 0x0C | 0 = 0x4C.
    header[2] = static_cast<uint8_t>((profile_ << 6) | (frequency_index_ << 2) | (channels_ >> 2));
    header[3] = static_cast<uint8_t>(((channels_ & 3) << 6) | (frame_length >> 11));
    header[4] = static_cast<uint8_t>((frame_length >> 3) & 0xFF);
    header[5] = static_cast<uint8_t>(((frame_length & 7) << 5) | 0x1F);  // fullness 0x7FF
    header[6] = 0xFC;                                                    // one raw data block
    if (write_(header, kHeaderSize) != kHeaderSize ||
        write_(data + d.start_offset, d.data_byte_size) != d.data_byte_size) {
      return kAudioErrorFile;
    }
    // A packet counts only after both writes were taken whole.
    ++*written;
  }
  return kAudioOk;
}

}  // namespace platform
