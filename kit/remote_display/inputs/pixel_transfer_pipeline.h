#pragma once

#include <cstdint>
#include <memory>

#include "kit/base/error.h"
#include "platform/media/pixel_buffer.h"
#include "platform/video/ypcbcr_conversion.h"

// The platform's status error domain: errors carrying a media or
// conversion status code.
inline constexpr const char kLYROSStatusErrorDomain[] = "NSOSStatusErrorDomain";

// Converts BGRA pictures into 4:2:0 buffers of one format (BT.709): '420v'
// and '420f' bi-planar, 'y420' and 'f420' tri-planar; video range is 16-235
// luma and 16-240 chroma, full range 0-255 for both. Made once per output
// format, then used by one thread at a time.
class LYRPixelTransferPipeline {
 public:
  // nullptr for any other format.
  static std::unique_ptr<LYRPixelTransferPipeline> create(uint32_t outputFormat);

  uint32_t format() const { return format_; }
  platform::video::YpCbCrType outputType() const { return info_.type; }
  const platform::video::YpCbCrPixelRange& pixelRange() const { return info_.range; }

  // False with an error in kLYROSStatusErrorDomain (the lock's or the
  // conversion's status) when a buffer cannot be locked, is not BGRA, or
  // does not have the planes and size of this output; both buffers are
  // unlocked on every path.
  bool convertBGRABuffer(platform::PixelBuffer& bgra, platform::PixelBuffer& yuv,
                         std::shared_ptr<LYRError>* error);

 private:
  LYRPixelTransferPipeline(uint32_t format, const platform::video::ARGBToYpCbCr& info)
      : format_(format), info_(info) {}

  const uint32_t format_;
  const platform::video::ARGBToYpCbCr info_;
};
