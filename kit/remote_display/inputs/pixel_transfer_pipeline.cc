/*
 * Converts BGRA pictures to 4:2:0 in two stages. The factory maps a format code to a plane layout
 * and a pixel range and has the conversion coefficients generated once. Each conversion then locks
 * both buffers, checks their layout and runs the bi-planar or tri-planar routine with those
 * coefficients. A failure comes back as false, with the status code wrapped in an error.
 */
#include "kit/remote_display/inputs/pixel_transfer_pipeline.h"

namespace {

using platform::FourCC;
using platform::PixelBuffer;
namespace video = platform::video;

std::shared_ptr<LYRError> StatusError(int64_t status) {
  return LYRError::createWithDomain(kLYROSStatusErrorDomain, status);
}

// The descriptor takes height before width, and it points into the buffer's own memory, so it is
// built and used while the buffer is locked.
video::ImageBuffer Plane(const PixelBuffer& buffer, size_t plane) {
  return {buffer.planeBaseAddress(plane), static_cast<size_t>(buffer.planeHeight(plane)),
          static_cast<size_t>(buffer.planeWidth(plane)), buffer.planeBytesPerRow(plane)};
}

// Unlocks on every way out.
class Lock {
 public:
  // status_ remembers whether this object took the lock, so the destructor does not unlock a
  // buffer that it failed to lock.
  explicit Lock(PixelBuffer& buffer) : buffer_(buffer), status_(buffer.lockBaseAddress()) {}
  ~Lock() {
    if (status_ == platform::kMediaOk) buffer_.unlockBaseAddress();
  }
  platform::MediaStatus status() const { return status_; }

 private:
  PixelBuffer& buffer_;
  const platform::MediaStatus status_;
};

}  // namespace

std::unique_ptr<LYRPixelTransferPipeline> LYRPixelTransferPipeline::create(uint32_t outputFormat) {
  video::YpCbCrType type;
  bool full;
  if (outputFormat == FourCC("420f") || outputFormat == FourCC("420v")) {
    type = video::YpCbCrType::k420Yp8_CbCr8;
    full = outputFormat == FourCC("420f");
  } else if (outputFormat == FourCC("f420") || outputFormat == FourCC("y420")) {
    type = video::YpCbCrType::k420Yp8_Cb8_Cr8;
    full = outputFormat == FourCC("f420");
  } else {
    return nullptr;
  }
  // Video range keeps luma in 16-235 and chroma in 16-240; full range uses
  // every byte value.
  video::YpCbCrPixelRange range;
  // The first two values are where black luma and neutral chroma land: 0 and 128 in full range, 16
  // and 128 in video range.
  if (full) {
    range = {0, 128, 255, 255, 255, 255, 0, 0};
  } else {
    range = {16, 128, 235, 240, 235, 240, 16, 16};
  }
  video::ARGBToYpCbCr info;
  if (video::GenerateARGBToYpCbCrConversion(video::kARGBToYpCbCrMatrixITU_R_709_2, range, type,
                                            &info) != video::kConversionOk) {
    return nullptr;
  }
  return std::unique_ptr<LYRPixelTransferPipeline>(new LYRPixelTransferPipeline(outputFormat, info));
}

bool LYRPixelTransferPipeline::convertBGRABuffer(PixelBuffer& bgra, PixelBuffer& yuv,
                                                 std::shared_ptr<LYRError>* error) {
  // The error pointer may be null, in which case the status is dropped and the caller sees just
  // false.
  auto fail = [&](int64_t status) {
    if (error) *error = StatusError(status);
    return false;
  };
  Lock source(bgra);
  if (source.status() != platform::kMediaOk) return fail(source.status());
  // Returning after a failure here still unlocks the source, through its destructor.
  Lock destination(yuv);
  if (destination.status() != platform::kMediaOk) return fail(destination.status());

  const bool biplanar = info_.type == video::YpCbCrType::k420Yp8_CbCr8;
  // This comes before the Plane calls below, because planes 1 and 2 are there to describe only
  // when the layout matches. A difference in size is left to the conversion routine, whose status
  // is passed on.
  if (bgra.format() != platform::PixelFormat::kBGRA ||
      yuv.planeCount() != (biplanar ? 2u : 3u)) {
    return fail(platform::kMediaErrorInvalidArgument);
  }
  // Entry i is the source byte for channel i of ARGB. Pixels lie in memory as B, G, R, A, so alpha
  // comes from byte 3, red from 2, green from 1 and blue from 0.
  static constexpr uint8_t kBGRAasARGB[4] = {3, 2, 1, 0};
  const video::ImageBuffer src = Plane(bgra, 0);
  const video::ConversionStatus status =
      biplanar ? video::ConvertARGB8888To420Yp8_CbCr8(src, Plane(yuv, 0), Plane(yuv, 1), info_,
                                                      kBGRAasARGB)
               : video::ConvertARGB8888To420Yp8_Cb8_Cr8(src, Plane(yuv, 0), Plane(yuv, 1),
                                                        Plane(yuv, 2), info_, kBGRAasARGB);
  if (status != video::kConversionOk) return fail(status);
  return true;
}
