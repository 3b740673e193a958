/*
 * Turns four-channel 8-bit pictures into a full-size luma plane and half-size chroma.
 * GenerateARGBToYpCbCrConversion first scales a float matrix into integer coefficients and stores
 * them with the range and layout. The two public converters then check pointers, layout and sizes,
 * and share one block walker, Convert. They differ only in the callback that stores each chroma
 * pair, interleaved or in separate planes.
 */
#include "platform/video/ypcbcr_conversion.h"

#include <algorithm>
#include <cmath>

namespace platform::video {

namespace {

// Coefficients carry 16 fraction bits, so 65536 stands for 1.0.
constexpr int kShift = 16;
constexpr int64_t kHalf = int64_t{1} << (kShift - 1);

// Used for luma and chroma alike. min <= max is required by std::clamp, and rangeMax >= bias keeps
// the scale factors from turning negative.
bool ValidRange(int min, int max, int bias, int rangeMax) {
  return min >= 0 && max <= 255 && min <= max && bias >= 0 && bias <= 255 && rangeMax >= bias &&
         rangeMax <= 255;
}

// The luma or chroma of one pixel, before bias and clamp, in Q16 bytes.
inline int64_t Dot(const int32_t c[3], int r, int g, int b) {
  // The 64-bit products leave room for any 32-bit coefficient, also with the chroma sums of four
  // pixels, which reach 1020.
  return int64_t{c[0]} * r + int64_t{c[1]} * g + int64_t{c[2]} * b;
}

// Negative values are negated before the shift, as shifting them directly would round towards
// minus infinity. -98304, which is -1.5, becomes -2, and a bias of 128 then gives 126.
inline uint8_t Clamp(int64_t q16, int bias, int min, int max) {
  // Round half away from zero, as a signed value.
  const int64_t v = (q16 >= 0 ? (q16 + kHalf) >> kShift : -((-q16 + kHalf) >> kShift)) + bias;
  return static_cast<uint8_t>(std::clamp<int64_t>(v, min, max));
}

// Width and height must match exactly, while rows may be longer than needed.
bool Fits(const ImageBuffer& b, size_t width, size_t height, size_t bytesPerElement) {
  return b.width == width && b.height == height && b.rowBytes >= width * bytesPerElement;
}

// Walks the source in 2×2 blocks: luma for each pixel, chroma for the mean
// of the block, handed to `put(x2, y2, cb, cr)` at half resolution.
template <typename PutChroma>
ConversionStatus Convert(const ImageBuffer& src, const ImageBuffer& destYp,
                         const ARGBToYpCbCr& info, const uint8_t map[4], PutChroma put) {
  const auto& r = info.range;
  const uint8_t* base = static_cast<const uint8_t*>(src.data);
  auto* yp = static_cast<uint8_t*>(destYp.data);
  const size_t w = src.width, h = src.height;
  for (size_t y = 0; y < h; y += 2) {
    // For an odd height the last block has a single row, and the second pointer repeats it.
    const uint8_t* rows[2] = {base + y * src.rowBytes,
                              base + std::min(y + 1, h - 1) * src.rowBytes};
    for (size_t x = 0; x < w; x += 2) {
      int sr = 0, sg = 0, sb = 0;
      for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
          // An odd width repeats the last column: with w = 3 the block at x = 2 reads column 2
          // twice.
          const size_t px = std::min(x + dx, w - 1);
          const uint8_t* p = rows[dy] + px * 4;
          // map[0], the alpha position, is not read, so alpha has no effect on the result.
          const int R = p[map[1]], G = p[map[2]], B = p[map[3]];
          sr += R, sg += G, sb += B;
          const size_t py = y + dy;
          // Repeated edge pixels count towards the chroma mean but must not be written as luma,
          // since they lie outside the plane.
          if (py < h && x + dx < w) {
            yp[py * destYp.rowBytes + x + dx] =
                Clamp(Dot(info.yp, R, G, B), r.ypBias, r.ypMin, r.ypMax);
          }
        }
      }
      // The block's mean, kept in quarter units inside the fixed point.
      const int64_t cb = (Dot(info.cb, sr, sg, sb) + 2) / 4;
      const int64_t cr = (Dot(info.cr, sr, sg, sb) + 2) / 4;
      // Halved coordinates address the chroma sample, one for each block.
      put(x / 2, y / 2, Clamp(cb, r.cbcrBias, r.cbcrMin, r.cbcrMax),
          Clamp(cr, r.cbcrBias, r.cbcrMin, r.cbcrMax));
    }
  }
  return kConversionOk;
}

}  // namespace

// Cb is (B - Y') / 1.8556 and Cr is (R - Y') / 1.5748, where the divisors are 2 × (1 - 0.0722) and
// 2 × (1 - 0.2126). They bring chroma to ±0.5, and each chroma row adds up to zero, so greys have
// none.
const ARGBToYpCbCrMatrix kARGBToYpCbCrMatrixITU_R_709_2 = {
    0.2126f, 0.7152f, 0.0722f,                       // Y'
    -0.2126f / 1.8556f, -0.7152f / 1.8556f, 0.5f,    // Cb
    0.5f, -0.7152f / 1.5748f, -0.0722f / 1.5748f,    // Cr
};

ConversionStatus GenerateARGBToYpCbCrConversion(const ARGBToYpCbCrMatrix& m,
                                                const YpCbCrPixelRange& range, YpCbCrType type,
                                                ARGBToYpCbCr* out) {
  // Both checks come before any write, so a failed call leaves *out as it was.
  if (out == nullptr) return kConversionNullPointer;
  if (!ValidRange(range.ypMin, range.ypMax, range.ypBias, range.ypRangeMax) ||
      !ValidRange(range.cbcrMin, range.cbcrMax, range.cbcrBias, range.cbcrRangeMax)) {
    return kConversionInvalidParameter;
  }
  // Coefficients per source byte (0..255) in output bytes, Q16.
  const double ys = (range.ypRangeMax - range.ypBias) / 255.0 * (1 << kShift);
  // The factor 2 is there because matrix chroma ends at 0.5. With bias 128 and maximum 240, pure
  // blue in BT.709 gives 0.5 × 2 × 112 = 112, which lands on 240.
  const double cs = 2.0 * (range.cbcrRangeMax - range.cbcrBias) / 255.0 * (1 << kShift);
  const float yp[3] = {m.rYp, m.gYp, m.bYp}, cb[3] = {m.rCb, m.gCb, m.bCb},
              cr[3] = {m.rCr, m.gCr, m.bCr};
  for (int i = 0; i < 3; ++i) {
    out->yp[i] = static_cast<int32_t>(std::lround(yp[i] * ys));
    out->cb[i] = static_cast<int32_t>(std::lround(cb[i] * cs));
    out->cr[i] = static_cast<int32_t>(std::lround(cr[i] * cs));
  }
  // The range travels with the coefficients, as Convert needs the same biases for its offsets and
  // the limits for its clamps.
  out->range = range;
  out->type = type;
  return kConversionOk;
}

ConversionStatus ConvertARGB8888To420Yp8_CbCr8(const ImageBuffer& src, const ImageBuffer& destYp,
                                               const ImageBuffer& destCbCr,
                                               const ARGBToYpCbCr& info,
                                               const uint8_t permuteMap[4]) {
  if (!src.data || !destYp.data || !destCbCr.data || !permuteMap) return kConversionNullPointer;
  // The layout chosen at preparation must match this function, even though the coefficients do not
  // depend on it.
  if (info.type != YpCbCrType::k420Yp8_CbCr8) return kConversionInvalidParameter;
  // Rounded up, so a width of 5 needs 3 chroma samples.
  const size_t cw = (src.width + 1) / 2, ch = (src.height + 1) / 2;
  // An empty source is reported as a size mismatch too.
  if (src.width == 0 || src.height == 0 || src.rowBytes < src.width * 4 ||
      !Fits(destYp, src.width, src.height, 1) || !Fits(destCbCr, cw, ch, 2)) {
    return kConversionSizeMismatch;
  }
  auto* uv = static_cast<uint8_t*>(destCbCr.data);
  // The callback gets chroma coordinates, and each sample takes two bytes, Cb first.
  return Convert(src, destYp, info, permuteMap, [&](size_t x, size_t y, uint8_t cb, uint8_t cr) {
    uint8_t* p = uv + y * destCbCr.rowBytes + x * 2;
    p[0] = cb;
    p[1] = cr;
  });
}

ConversionStatus ConvertARGB8888To420Yp8_Cb8_Cr8(const ImageBuffer& src, const ImageBuffer& destYp,
                                                 const ImageBuffer& destCb,
                                                 const ImageBuffer& destCr,
                                                 const ARGBToYpCbCr& info,
                                                 const uint8_t permuteMap[4]) {
  // Pointers are checked before layout and layout before sizes, so the first failing check decides
  // the status.
  if (!src.data || !destYp.data || !destCb.data || !destCr.data || !permuteMap) {
    return kConversionNullPointer;
  }
  if (info.type != YpCbCrType::k420Yp8_Cb8_Cr8) return kConversionInvalidParameter;
  const size_t cw = (src.width + 1) / 2, ch = (src.height + 1) / 2;
  if (src.width == 0 || src.height == 0 || src.rowBytes < src.width * 4 ||
      !Fits(destYp, src.width, src.height, 1) || !Fits(destCb, cw, ch, 1) ||
      !Fits(destCr, cw, ch, 1)) {
    return kConversionSizeMismatch;
  }
  auto* u = static_cast<uint8_t*>(destCb.data);
  auto* v = static_cast<uint8_t*>(destCr.data);
  return Convert(src, destYp, info, permuteMap, [&](size_t x, size_t y, uint8_t cb, uint8_t cr) {
    // Each plane is addressed with its own rowBytes, so the strides of Cb and Cr may differ.
    u[y * destCb.rowBytes + x] = cb;
    v[y * destCr.rowBytes + x] = cr;
  });
}

}  // namespace platform::video
