// BGRA to 4:2:0 Y'CbCr against a floating-point BT.709 reference.
#include "platform/video/ypcbcr_conversion.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

namespace platform::video {
namespace {

// The rows carry 8 bytes of padding, so a converter that ignored the stride would drift from the
// second row on; a width of 33 gives 140-byte rows. Blue ramps across and green ramps down.
struct Picture {
  int w, h;
  std::vector<uint8_t> bgra;
  ImageBuffer buffer() { return {bgra.data(), size_t(h), size_t(w), size_t(w) * 4 + 8}; }
  Picture(int width, int height) : w(width), h(height), bgra((size_t(w) * 4 + 8) * h) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        uint8_t* p = &bgra[y * (size_t(w) * 4 + 8) + x * 4];
        // std::max keeps the divisor at 1 or more, so a picture one pixel wide or high does not
        // divide by zero.
        p[0] = uint8_t(x * 255 / std::max(1, w - 1));        // B
        p[1] = uint8_t(y * 255 / std::max(1, h - 1));        // G
        // Red moves by 7 a column and 13 a row and wraps at 256, so the pixels under one chroma
        // sample differ and a wrong choice of neighbours shows.
        p[2] = uint8_t((x * 7 + y * 13) % 256);              // R
        p[3] = 255;
      }
    }
  }
  const uint8_t* at(int x, int y) const { return &bgra[y * (size_t(w) * 4 + 8) + x * 4]; }
};

// Both layouts share this type: uv serves the interleaved output, u and v the planar one. Strides
// are wider than the elements: width 33 gives 36 bytes of luma and 17 · 2 + 5 = 39 of chroma. The
// zero fill makes a write into the padding visible.
struct Planes {
  std::vector<uint8_t> y, uv, u, v;
  size_t yStride, cStride;
  Planes(int w, int h) : yStride(w + 3), cStride((w + 1) / 2 * 2 + 5) {
    y.assign(yStride * h, 0);
    uv.assign(cStride * ((h + 1) / 2), 0);
    u.assign(cStride * ((h + 1) / 2), 0);
    v.assign(cStride * ((h + 1) / 2), 0);
  }
};

// Rounds before clamping. In video range a luma of 1.0 gives 16 + 219 = 235, and a Cb of 0.5 gives
// 128 + 0.5 · 224 = 240.
double Ref(double value, double bias, double scale, int lo, int hi) {
  return std::clamp(std::round(bias + value * scale), double(lo), double(hi));
}

TEST(YpCbCrConversionTest, MatchesTheReferenceInBothLayoutsAndRanges) {
  struct Case {
    const char* name;
    YpCbCrPixelRange range;
  } cases[] = {
      {"video", {16, 128, 235, 240, 235, 240, 16, 16}},
      {"full", {0, 128, 255, 255, 255, 255, 0, 0}},
  };
  const auto& m = kARGBToYpCbCrMatrixITU_R_709_2;
  // Reverses the four bytes, so B, G, R, A in memory is read as A, R, G, B.
  const uint8_t map[4] = {3, 2, 1, 0};
  for (const Case& c : cases) {
    // 64 × 48 is even both ways; 33 × 17 is odd both ways, which leaves a last chroma column and
    // row with only one source column or row under them.
    for (int w : {64, 33}) {
      SCOPED_TRACE(std::string(c.name) + " width " + std::to_string(w));
      const int h = w == 64 ? 48 : 17;
      Picture pic(w, h);
      Planes bi(w, h), tri(w, h);
      ARGBToYpCbCr nv12, i420;
      ASSERT_EQ(GenerateARGBToYpCbCrConversion(m, c.range, YpCbCrType::k420Yp8_CbCr8, &nv12), kConversionOk);
      ASSERT_EQ(GenerateARGBToYpCbCrConversion(m, c.range, YpCbCrType::k420Yp8_Cb8_Cr8, &i420), kConversionOk);
      // Rounds up, so 33 × 17 luma has 17 × 9 chroma samples.
      const size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
      ASSERT_EQ(ConvertARGB8888To420Yp8_CbCr8(pic.buffer(), {bi.y.data(), size_t(h), size_t(w), bi.yStride},
                                              {bi.uv.data(), ch, cw, bi.cStride}, nv12, map),
                kConversionOk);
      ASSERT_EQ(ConvertARGB8888To420Yp8_Cb8_Cr8(pic.buffer(), {tri.y.data(), size_t(h), size_t(w), tri.yStride},
                                                {tri.u.data(), ch, cw, tri.cStride},
                                                {tri.v.data(), ch, cw, tri.cStride}, i420, map),
                kConversionOk);
      const auto& r = c.range;
      // Chroma runs from -0.5 to 0.5 while luma runs from 0 to 1, hence the factor 2: video range
      // gives 219 for luma and 2 · (240 - 128) = 224 for chroma.
      const double ys = r.ypRangeMax - r.ypBias, cs = 2.0 * (r.cbcrRangeMax - r.cbcrBias);
      int worst = 0;
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const uint8_t* p = pic.at(x, y);
          const double R = p[2] / 255.0, G = p[1] / 255.0, B = p[0] / 255.0;
          const double want = Ref(m.rYp * R + m.gYp * G + m.bYp * B, r.ypBias, ys, r.ypMin, r.ypMax);
          worst = std::max(worst, std::abs(bi.y[y * bi.yStride + x] - int(want)));
          // The two layouts must agree exactly; only the comparison with the reference has a
          // tolerance.
          ASSERT_EQ(bi.y[y * bi.yStride + x], tri.y[y * tri.yStride + x]);
        }
      }
      for (size_t cy = 0; cy < ch; ++cy) {
        for (size_t cx = 0; cx < cw; ++cx) {
          double R = 0, G = 0, B = 0;
          for (int d = 0; d < 4; ++d) {
            // d walks the 2 × 2 block, and the clamp repeats the edge pixel. At width 33, cx = 16
            // asks for columns 32 and 33 and reads column 32 twice.
            const uint8_t* p = pic.at(std::min<int>(cx * 2 + d % 2, w - 1), std::min<int>(cy * 2 + d / 2, h - 1));
            // 1020 is 4 · 255, so the sum is already the block's average on a 0 to 1 scale.
            R += p[2] / 1020.0, G += p[1] / 1020.0, B += p[0] / 1020.0;
          }
          const double cb = Ref(m.rCb * R + m.gCb * G + m.bCb * B, r.cbcrBias, cs, r.cbcrMin, r.cbcrMax);
          const double cr = Ref(m.rCr * R + m.gCr * G + m.bCr * B, r.cbcrBias, cs, r.cbcrMin, r.cbcrMax);
          worst = std::max(worst, std::abs(bi.uv[cy * bi.cStride + cx * 2] - int(cb)));
          worst = std::max(worst, std::abs(bi.uv[cy * bi.cStride + cx * 2 + 1] - int(cr)));
          ASSERT_EQ(bi.uv[cy * bi.cStride + cx * 2], tri.u[cy * tri.cStride + cx]);
          ASSERT_EQ(bi.uv[cy * bi.cStride + cx * 2 + 1], tri.v[cy * tri.cStride + cx]);
        }
      }
      // One code value of difference leaves room for the converter's rounding.
      EXPECT_LE(worst, 1);
      // Nothing past a row's elements was written.
      EXPECT_EQ(bi.y[w], 0);
    }
  }
}

TEST(YpCbCrConversionTest, RefusesBadRangesSizesAndLayouts) {
  const auto& m = kARGBToYpCbCrMatrixITU_R_709_2;
  ARGBToYpCbCr info;
  EXPECT_EQ(GenerateARGBToYpCbCrConversion(m, {0, 128, 255, 255, 255, 255, 10, 0},
                                           YpCbCrType::k420Yp8_CbCr8, &info), kConversionOk);
  EXPECT_EQ(GenerateARGBToYpCbCrConversion(m, {0, 128, 255, 255, 100, 255, 200, 0},
                                           YpCbCrType::k420Yp8_CbCr8, &info),
            kConversionInvalidParameter) << "minimum above maximum";
  // 300 does not fit an 8-bit sample.
  EXPECT_EQ(GenerateARGBToYpCbCrConversion(m, {0, 128, 255, 300, 255, 255, 0, 0},
                                           YpCbCrType::k420Yp8_CbCr8, &info),
            kConversionInvalidParameter);
  // The conversion prepared here is for the interleaved layout and serves all the calls below.
  ASSERT_EQ(GenerateARGBToYpCbCrConversion(m, {}, YpCbCrType::k420Yp8_CbCr8, &info), kConversionOk);
  Picture pic(8, 8);
  std::vector<uint8_t> y(64), uv(32);
  const uint8_t map[4] = {3, 2, 1, 0};
  // Eight luma rows need four chroma rows; three are given.
  EXPECT_EQ(ConvertARGB8888To420Yp8_CbCr8(pic.buffer(), {y.data(), 8, 8, 8}, {uv.data(), 3, 4, 8}, info, map),
            kConversionSizeMismatch);
  EXPECT_EQ(ConvertARGB8888To420Yp8_CbCr8(pic.buffer(), {y.data(), 8, 8, 7}, {uv.data(), 4, 4, 8}, info, map),
            kConversionSizeMismatch) << "a row shorter than its elements";
  EXPECT_EQ(ConvertARGB8888To420Yp8_CbCr8(pic.buffer(), {nullptr, 8, 8, 8}, {uv.data(), 4, 4, 8}, info, map),
            kConversionNullPointer);
  // Each half of uv holds a full 4 × 4 plane, so the sizes are valid and the layout is the only
  // thing left to refuse.
  EXPECT_EQ(ConvertARGB8888To420Yp8_Cb8_Cr8(pic.buffer(), {y.data(), 8, 8, 8}, {uv.data(), 4, 4, 4},
                                            {uv.data() + 16, 4, 4, 4}, info, map),
            kConversionInvalidParameter) << "prepared for the other layout";
}

}  // namespace
}  // namespace platform::video
