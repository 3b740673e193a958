// Describes a compressed video stream: codec, dimensions and, for H.264, the
// parameter sets and the size of the length field before each NAL unit.
// Immutable; shared by reference.
#ifndef PLATFORM_MEDIA_FORMAT_DESCRIPTION_H_
#define PLATFORM_MEDIA_FORMAT_DESCRIPTION_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/media/pixel_buffer.h"

namespace platform {

constexpr uint32_t kCodecTypeH264 = FourCC("avc1");

class FormatDescription {
 public:
  FormatDescription(uint32_t codec_type, int width, int height,
                    std::vector<std::vector<uint8_t>> parameter_sets, int nal_unit_header_length);
  ~FormatDescription();

  uint32_t mediaSubType() const { return codec_type_; }
  int width() const { return width_; }
  int height() const { return height_; }
  // Parameter set `index` (SPS first, then PPS) and the stream's NAL length
  // field size; the count and header length are set even when the index is
  // out of range, which is an error.
  MediaStatus h264ParameterSetAtIndex(size_t index, const uint8_t** pointer, size_t* size,
                                      size_t* count, int* nal_unit_header_length) const;

 private:
  const uint32_t codec_type_;
  const int width_;
  const int height_;
  const std::vector<std::vector<uint8_t>> parameter_sets_;
  const int nal_unit_header_length_;
};

}  // namespace platform

#endif  // PLATFORM_MEDIA_FORMAT_DESCRIPTION_H_
