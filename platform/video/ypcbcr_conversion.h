#ifndef PLATFORM_VIDEO_YPCBCR_CONVERSION_H_
#define PLATFORM_VIDEO_YPCBCR_CONVERSION_H_

#include <cstddef>
#include <cstdint>

namespace platform::video {

// Conversion of 8-bit four-channel pictures to 4:2:0 Y'CbCr, prepared once
// (matrix, pixel range, output layout) and then run per picture. Pure
// functions of their arguments; any thread.

// Status codes: 0 is success.
enum ConversionStatus : int32_t {
  kConversionOk = 0,
  kConversionInvalidParameter = -21773,
  kConversionNullPointer = -21772,
  kConversionSizeMismatch = -21769,
};

// How the 0..1 luma and ±0.5 chroma of the matrix map onto bytes: value =
// bias + v × (rangeMax − bias) for luma and bias + v × 2 × (rangeMax − bias)
// for chroma, then clamped to min..max.
struct YpCbCrPixelRange {
  int ypBias = 0;
  int cbcrBias = 128;
  int ypRangeMax = 255;
  int cbcrRangeMax = 255;
  int ypMax = 255;
  int cbcrMax = 255;
  int ypMin = 0;
  int cbcrMin = 0;
};

// Y' = rYp·R + gYp·G + bYp·B; Cb = rCb·R + gCb·G + bCb·B; Cr likewise (R, G,
// B in 0..1, chroma about 0).
struct ARGBToYpCbCrMatrix {
  float rYp, gYp, bYp;
  float rCb, gCb, bCb;
  float rCr, gCr, bCr;
};

// ITU-R BT.709.
extern const ARGBToYpCbCrMatrix kARGBToYpCbCrMatrixITU_R_709_2;

enum class YpCbCrType {
  k420Yp8_CbCr8,   // a luma plane and one plane of Cb,Cr pairs
  k420Yp8_Cb8_Cr8  // luma, Cb and Cr planes
};

// A prepared conversion: fixed-point coefficients and the range.
struct ARGBToYpCbCr {
  int32_t yp[3] = {};
  int32_t cb[3] = {};
  int32_t cr[3] = {};
  YpCbCrPixelRange range;
  YpCbCrType type = YpCbCrType::k420Yp8_CbCr8;
};

// A picture or plane in memory: `height` rows of `width` elements, rows
// `rowBytes` apart.
struct ImageBuffer {
  void* data = nullptr;
  size_t height = 0;
  size_t width = 0;
  size_t rowBytes = 0;
};

// kConversionInvalidParameter for a range whose minimum exceeds its maximum
// or lies outside 0..255, or a bias outside its range.
ConversionStatus GenerateARGBToYpCbCrConversion(const ARGBToYpCbCrMatrix& matrix,
                                                const YpCbCrPixelRange& range, YpCbCrType type,
                                                ARGBToYpCbCr* out);

// `permuteMap[i]` is the byte of a source pixel that holds channel i of
// A, R, G, B (3, 2, 1, 0 reads BGRA memory). The destination planes must
// match the source's size (chroma planes half of it, rounded up); every row
// is read within its rowBytes. Chroma is taken from the mean of each 2×2
// block (edge pixels repeated for odd sizes).
ConversionStatus ConvertARGB8888To420Yp8_CbCr8(const ImageBuffer& src, const ImageBuffer& destYp,
                                               const ImageBuffer& destCbCr,
                                               const ARGBToYpCbCr& info,
                                               const uint8_t permuteMap[4]);
ConversionStatus ConvertARGB8888To420Yp8_Cb8_Cr8(const ImageBuffer& src, const ImageBuffer& destYp,
                                                 const ImageBuffer& destCb,
                                                 const ImageBuffer& destCr,
                                                 const ARGBToYpCbCr& info,
                                                 const uint8_t permuteMap[4]);

}  // namespace platform::video

#endif  // PLATFORM_VIDEO_YPCBCR_CONVERSION_H_
