/*
 * Keeps a stream's codec, size and parameter sets fixed from construction on and hands the sets
 * out as pointers into its own storage, valid while the description lives.
 */
#include "platform/media/format_description.h"

#include <utility>

namespace platform {

FormatDescription::FormatDescription(uint32_t codec_type, int width, int height,
                                     std::vector<std::vector<uint8_t>> parameter_sets,
                                     int nal_unit_header_length)
    : codec_type_(codec_type), width_(width), height_(height),
      parameter_sets_(std::move(parameter_sets)), nal_unit_header_length_(nal_unit_header_length) {}

FormatDescription::~FormatDescription() = default;

MediaStatus FormatDescription::h264ParameterSetAtIndex(size_t index, const uint8_t** pointer,
                                                       size_t* size, size_t* count,
                                                       int* nal_unit_header_length) const {
  // Written ahead of both checks, so a call that fails, even for a codec other than H.264, still
  // reports these two. The pointer and size are touched only on success.
  if (count) *count = parameter_sets_.size();
  if (nal_unit_header_length) *nal_unit_header_length = nal_unit_header_length_;
  if (codec_type_ != kCodecTypeH264) return kMediaErrorUnsupported;
  if (index >= parameter_sets_.size()) return kMediaErrorInvalidArgument;
  if (pointer) *pointer = parameter_sets_[index].data();
  if (size) *size = parameter_sets_[index].size();
  return kMediaOk;
}

}  // namespace platform
