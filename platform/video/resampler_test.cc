/*
 * Checks the resampling filter against three yardsticks: libswscale's output by PSNR, flat
 * pictures whose result is known exactly, and a reference filter whose bytes must be matched. The
 * byte tests walk one table of geometries, paint seeded noise, run the reference passes once per
 * geometry and then compare the output of each instruction set the processor has. For the
 * one-sweep call the expected bytes come from chaining the reference vertical and horizontal
 * passes with the turn and the range mapping. The libswscale comparison tolerates differences down
 * to a PSNR floor, while the others demand equal samples.
 */
#include "platform/video/resampler.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "platform/video/range.h"
#include "platform/video/testing/resampler_reference.h"
#include "platform/video/rotation.h"
#include "platform/video/testing/testing_images.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace platform::video {
namespace {

using testing::OwnedPlane;
using testing::PaintTestPattern;
using testing::PSNR;

// Background handed to the passes: one-byte planes take the first value, which is why the bars are
// expected to read 16 below.
constexpr uint8_t kBlack[2] = {16, 128};

// Scales src onto the whole of dst with our two passes (each axis its own
// scale, as the library does, so that the two are compared on one geometry).
void OurScale(ResamplingKernel kernel, const Plane& src, OwnedPlane& dst) {
  // A filter has one scale, so two axes with different ratios need two filters: 1170 × 2532 into
  // 332 × 720 gives 332 / 1170 = 0.2838 across and 720 / 2532 = 0.2844 down.
  ResamplingFilter across(kernel, static_cast<double>(dst.plane.width) / src.width);
  ResamplingFilter down(kernel, static_cast<double>(dst.plane.height) / src.height);
  // The horizontal pass changes only the width, so the plane between the passes has the
  // destination's width and the source's height.
  OwnedPlane mid(dst.plane.width, src.height, src.bytesPerElement);
  // ASSERT macros need a function returning void, and a failure leaves only this helper: the
  // calling test carries on to its own checks.
  ASSERT_TRUE(across.shearHorizontal(src, mid.plane, 0, kBlack));
  ASSERT_TRUE(down.shearVertical(mid.plane, dst.plane, 0, kBlack));
}

void SwsScale(int flags, const Plane& src, OwnedPlane& dst) {
  // The format is single-plane grey, so both scalers work on the same 8-bit samples.
  // SWS_ACCURATE_RND is added to the kernel flag to keep the library's rounding error out of the
  // PSNR.
  SwsContext* c = sws_getContext(src.width, src.height, AV_PIX_FMT_GRAY8, dst.plane.width,
                                 dst.plane.height, AV_PIX_FMT_GRAY8, flags | SWS_ACCURATE_RND,
                                 nullptr, nullptr, nullptr);
  ASSERT_NE(c, nullptr);
  // The library takes arrays of planes and strides; grey uses the first entry, and the initialiser
  // leaves the other three null or zero.
  const uint8_t* in[4] = {src.data};
  int in_stride[4] = {static_cast<int>(src.rowBytes)};
  uint8_t* out[4] = {dst.plane.data};
  int out_stride[4] = {static_cast<int>(dst.plane.rowBytes)};
  sws_scale(c, in, in_stride, 0, src.height, out, out_stride);
  sws_freeContext(c);
}

TEST(ResamplerTest, KernelShapes) {
  for (auto k : {ResamplingKernel::kTriangle, ResamplingKernel::kLanczos3,
                 ResamplingKernel::kLanczos5}) {
    EXPECT_DOUBLE_EQ(KernelWeight(k, 0), 1.0);
    // sin(π) is not exactly zero in floating point, so the zero crossing at 1 gets a tolerance.
    // The radius is the kernel's cut-off, where the weight must be exactly 0.
    EXPECT_NEAR(KernelWeight(k, 1), 0.0, 1e-12);
    EXPECT_EQ(KernelWeight(k, KernelRadius(k)), 0.0);
    EXPECT_DOUBLE_EQ(KernelWeight(k, 0.3), KernelWeight(k, -0.3));
  }
  EXPECT_DOUBLE_EQ(KernelWeight(ResamplingKernel::kTriangle, 0.25), 0.75);
  // At 1.5 the product is sinc(1.5) · sinc(0.5) = −0.212 × 0.637, about −0.135.
  EXPECT_LT(KernelWeight(ResamplingKernel::kLanczos3, 1.5), 0) << "a negative lobe";
}

TEST(ResamplerTest, CloseToLibswscaleOnAPortraitScreenShrunkToStreamHeight) {
  OwnedPlane src(1170, 2532);
  PaintTestPattern(src.plane);
  struct Case {
    const char* name;
    ResamplingKernel ours;
    int theirs;
    double min_psnr;
  } cases[] = {
      {"lanczos3 vs lanczos", ResamplingKernel::kLanczos3, SWS_LANCZOS, 38},
      {"lanczos5 vs lanczos", ResamplingKernel::kLanczos5, SWS_LANCZOS, 34},
      {"triangle vs bilinear", ResamplingKernel::kTriangle, SWS_BILINEAR, 38},
  };
  // Both Lanczos kernels are held against the same SWS_LANCZOS setting, the wider one with a lower
  // floor: 34 dB instead of 38.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnedPlane ours(332, 720), theirs(332, 720);
    OurScale(c.ours, src.plane, ours);
    SwsScale(c.theirs, src.plane, theirs);
    double psnr = PSNR(ours.plane, theirs.plane);
    EXPECT_GT(psnr, c.min_psnr);
    // The key is built from the enum's number because the case names contain spaces, which a
    // property key cannot: psnr_1 is Lanczos3.
    RecordProperty(std::string("psnr_") + std::to_string(static_cast<int>(c.ours)),
                   std::to_string(psnr));
  }
  // Enlarging too.
  OwnedPlane small(200, 120), big(500, 300), big_sws(500, 300);
  PaintTestPattern(small.plane);
  // 200 × 120 into 500 × 300 is a scale of 2.5 on both axes.
  OurScale(ResamplingKernel::kLanczos3, small.plane, big);
  SwsScale(SWS_LANCZOS, small.plane, big_sws);
  EXPECT_GT(PSNR(big.plane, big_sws.plane), 30);
}

// Weights that sum to exactly 1 must return a constant unchanged, whatever the kernel's negative
// lobes. The two channels hold different constants, so a tap that read the neighbouring channel
// would pull 50 and 200 towards each other.
TEST(ResamplerTest, FlatStaysExactlyFlatAndChannelsStaySeparate) {
  for (auto k : {ResamplingKernel::kTriangle, ResamplingKernel::kLanczos3,
                 ResamplingKernel::kLanczos5}) {
    SCOPED_TRACE(static_cast<int>(k));
    OwnedPlane src(300, 500, 2);
    for (int y = 0; y < 500; ++y) {
      for (int x = 0; x < 300; ++x) {
        src.set(x, y, 50, 0);
        src.set(x, y, 200, 1);
      }
    }
    OwnedPlane dst(85, 142, 2);
    OurScale(k, src.plane, dst);
    for (int y = 0; y < 142; ++y) {
      for (int x = 0; x < 85; ++x) {
        ASSERT_EQ(dst.at(x, y, 0), 50);
        ASSERT_EQ(dst.at(x, y, 1), 200);
      }
    }
  }
}

TEST(ResamplerTest, TranslationPlacesThePictureAndFillsTheRestWithBackground) {
  // 1170 × 2532 fitted into 1280 columns × 720 rows: 332 columns from 474.
  OwnedPlane src(1170, 2532);
  for (int y = 0; y < 2532; ++y) {
    for (int x = 0; x < 1170; ++x) src.set(x, y, 200);
  }
  double s = 720.0 / 2532;
  // One filter serves both passes here, since the picture keeps its proportions; each direction
  // caches its own taps.
  ResamplingFilter filter(ResamplingKernel::kLanczos3, s);
  OwnedPlane mid(1280, 2532);
  // With 474, column 474 maps to source position 0.5 / 0.2844 − 0.5 = 1.26, inside the picture,
  // while column 473 maps to −2.26, outside it, and gets the background.
  ASSERT_TRUE(filter.shearHorizontal(src.plane, mid.plane, 474, kBlack));
  OwnedPlane out(1280, 720);
  ASSERT_TRUE(filter.shearVertical(mid.plane, out.plane, 0, kBlack));
  for (int y : {0, 360, 719}) {
    EXPECT_EQ(out.at(0, y), 16);
    EXPECT_EQ(out.at(473, y), 16);
    EXPECT_EQ(out.at(474, y), 200);
    EXPECT_EQ(out.at(805, y), 200);
    // 1170 × 720 / 2532 is 332.7 columns: the last one is part picture.
    EXPECT_EQ(out.at(807, y), 16);
    EXPECT_EQ(out.at(1279, y), 16);
  }
  // Vertically: a 1920 × 1080 picture in 720 columns is 405 rows; centred in
  // 1280 rows it starts at (1280 − 405) / 2 = 437.5 destination pixels.
  OwnedPlane wide(720, 405);
  for (int y = 0; y < 405; ++y) {
    for (int x = 0; x < 720; ++x) wide.set(x, y, 100);
  }
  ResamplingFilter unit(ResamplingKernel::kTriangle, 1.0);
  OwnedPlane tall(720, 1280);
  // At scale 1 a whole translation makes row y take source row y − 437. Rows 437 to 841 are
  // therefore picture, and 437 + 405 = 842 is the first background row below it.
  ASSERT_TRUE(unit.shearVertical(wide.plane, tall.plane, 437, kBlack));
  EXPECT_EQ(tall.at(10, 436), 16);
  EXPECT_EQ(tall.at(10, 437), 100);
  EXPECT_EQ(tall.at(10, 841), 100);
  EXPECT_EQ(tall.at(10, 842), 16);

  // Mismatched planes are refused.
  OwnedPlane wrong_height(1280, 2000);
  // Each refusal breaks one condition: 2000 rows against 2532, then two bytes per element against
  // one, then a width of 1280 against 1170.
  EXPECT_FALSE(filter.shearHorizontal(src.plane, wrong_height.plane, 0, kBlack));
  OwnedPlane wrong_kind(1280, 2532, 2);
  EXPECT_FALSE(filter.shearHorizontal(src.plane, wrong_kind.plane, 0, kBlack));
  EXPECT_FALSE(filter.shearVertical(src.plane, out.plane, 0, kBlack));
}

// Noise over the whole byte range (so that negative lobes clamp at both
// ends) with flat runs and edges mixed in.
void PaintNoise(Plane& p, uint32_t seed) {
  // The standard fixes this generator's sequence, so a seed paints the same bytes on every run and
  // platform.
  std::mt19937 random(seed);
  for (int y = 0; y < p.height; ++y) {
    uint8_t* row = p.row(y);
    // Counts bytes of samples, not the row stride, so any row padding is left alone.
    for (int i = 0; i < p.width * p.bytesPerElement; ++i) {
      const uint32_t r = random();
      // The top byte picks the kind and the low bits the value. About a quarter of the draws
      // become extremes: 0x10000001 gives 255, while 0x80000042 gives 0x42.
      row[i] = (r >> 24) < 64 ? ((r & 1) ? 255 : 0) : static_cast<uint8_t>(r);
    }
  }
}

// One row of the table below. The destination size is the one before any turn, and the element
// size also decides whether the range mapping is the luma or the chroma one.
struct Geometry {
  const char* name;
  ResamplingKernel kernel;
  int src_w, src_h, dst_w, dst_h;
  double tx, ty;  // translations in destination pixels
  int element;    // bytes per element
};

// The geometries the host meets (portrait screens pillarboxed into 720p and
// turned into 720 columns, landscape desktops, chroma at half size) and the
// awkward ones: odd sizes, rows shorter than a tap window, windows of
// hundreds of taps, enlarging, negative and fractional translations.
const Geometry kGeometries[] = {
    {"portrait into 720p (half size)", ResamplingKernel::kLanczos3, 585, 1266, 640, 360, 237.375, 0, 1},
    {"its chroma", ResamplingKernel::kLanczos3, 293, 633, 320, 180, 118.5, 0, 2},
    {"portrait turned, lanczos5", ResamplingKernel::kLanczos5, 585, 1266, 360, 640, 32.125, 0, 1},
    {"its chroma, lanczos5", ResamplingKernel::kLanczos5, 293, 633, 180, 320, 16.25, 0, 2},
    {"desktop into a turned frame", ResamplingKernel::kLanczos3, 960, 540, 360, 640, 0, 218.75, 1},
    {"desktop chroma, letterboxed", ResamplingKernel::kLanczos3, 480, 270, 180, 320, 0, 109.5, 2},
    {"desktop into 1080p, triangle", ResamplingKernel::kTriangle, 1280, 720, 960, 540, 0, 0, 1},
    {"odd sizes enlarged", ResamplingKernel::kLanczos3, 37, 23, 61, 41, -3.25, 1.5, 1},
    {"odd chroma enlarged", ResamplingKernel::kLanczos5, 19, 13, 31, 21, 2.5, -1.25, 2},
    {"narrower than a window", ResamplingKernel::kLanczos3, 5, 7, 9, 3, 0.5, 0, 1},
    {"narrow chroma", ResamplingKernel::kLanczos5, 7, 9, 3, 5, 0, 0.25, 2},
    {"rows about a window long", ResamplingKernel::kLanczos5, 40, 48, 33, 39, 1.75, 0, 1},
    {"chroma about a window long", ResamplingKernel::kLanczos3, 33, 31, 17, 29, 0, 0, 2},
    {"same size, half a pixel over", ResamplingKernel::kLanczos3, 301, 97, 301, 97, 0.5, -0.5, 1},
    {"a hundredth", ResamplingKernel::kLanczos3, 2532, 300, 25, 3, 0, 0, 1},
    {"a hundredth of chroma", ResamplingKernel::kTriangle, 1266, 150, 13, 2, 0.3, 0, 2},
    {"rows of 23 bytes", ResamplingKernel::kLanczos3, 23, 40, 29, 17, 0.75, 0, 1},
    {"fewer pixels than a group", ResamplingKernel::kTriangle, 40, 9, 5, 9, 0, 0, 1},
};

const VectorPath kPaths[] = {VectorPath::kPortable, VectorPath::kSse2, VectorPath::kAvx2};

const char* PathName(VectorPath path) {
  switch (path) {
    case VectorPath::kPortable: return "portable";
    case VectorPath::kSse2: return "sse2";
    case VectorPath::kAvx2: return "avx2";
  }
  // Reached only by a value outside the enum. With no default case, compilers can warn when a new
  // path is missing from the switch.
  return "?";
}

// The smaller ratio lets the picture fit both ways and leaves bars on the other axis. For 585 ×
// 1266 into 640 × 360 the ratios are 1.094 and 0.284, so 0.284 is used and the picture covers
// about 166 of the 640 columns.
double ScaleOf(const Geometry& g) {
  return std::min(static_cast<double>(g.dst_w) / g.src_w, static_cast<double>(g.dst_h) / g.src_h);
}

// The vector passes give exactly the bytes the plain per-pixel loops gave,
// on every instruction set, for each pass on its own, in the order the host
// runs them (rows first).
TEST(ResamplerTest, PassesMatchThePlainLoopsByteForByte) {
  for (const Geometry& g : kGeometries) {
    SCOPED_TRACE(g.name);
    OwnedPlane src(g.src_w, g.src_h, g.element);
    // The seed comes from the geometry, so a failing case can be repeated on its own with the same
    // noise.
    PaintNoise(src.plane, static_cast<uint32_t>(g.src_w * 7919 + g.dst_h));
    // Two different values, so that channels swapped in the bars of a chroma plane would show.
    const uint8_t bg[2] = {7, 201};
    reference::ResamplingFilter want_filter(g.kernel, ScaleOf(g));
    OwnedPlane want_mid(g.src_w, g.dst_h, g.element);
    OwnedPlane want_out(g.dst_w, g.dst_h, g.element);
    ASSERT_TRUE(want_filter.shearVertical(src.plane, want_mid.plane, g.ty, bg));
    ASSERT_TRUE(want_filter.shearHorizontal(want_mid.plane, want_out.plane, g.tx, bg));
    for (VectorPath path : kPaths) {
      ResamplingFilter filter(g.kernel, ScaleOf(g));
      filter.setVectorPath(path);
      // Asking for a path the processor lacks selects another one, so the path is read back.
      // Without this check the fallback would be tested again under the wrong name.
      if (filter.vectorPath() != path) continue;  // not on this processor
      SCOPED_TRACE(PathName(path));
      OwnedPlane mid(g.src_w, g.dst_h, g.element), out(g.dst_w, g.dst_h, g.element);
      ASSERT_TRUE(filter.shearVertical(src.plane, mid.plane, g.ty, bg));
      ASSERT_EQ(want_mid.bytes, mid.bytes) << "vertical pass";
      // Fed with the reference's middle plane, not this filter's own, so a mismatch here can only
      // come from the horizontal pass.
      ASSERT_TRUE(filter.shearHorizontal(want_mid.plane, out.plane, g.tx, bg));
      ASSERT_EQ(want_out.bytes, out.bytes) << "horizontal pass";
    }
  }
}

// Both passes in one sweep with the range mapping and the turn folded in
// give the bytes of the separate steps (vertical pass, horizontal pass,
// RotatePlane, CopyFullToVideoRange), and write nothing outside the
// destination (its row padding keeps its marker).
TEST(ResamplerTest, OneSweepWithRangeAndTurnMatchesTheSeparateSteps) {
  const std::optional<Rotation> kTurns[] = {std::nullopt, Rotation::k90Clockwise,
                                            Rotation::k90CounterClockwise, Rotation::k180};
  for (const Geometry& g : kGeometries) {
    SCOPED_TRACE(g.name);
    OwnedPlane src(g.src_w, g.src_h, g.element);
    PaintNoise(src.plane, static_cast<uint32_t>(g.src_h * 104729 + g.dst_w));
    // The bars go through the range mapping with the picture, so a luma background of 0 is
    // expected to come out as 16.
    const uint8_t bg[2] = {0, 128};
    reference::ResamplingFilter want_filter(g.kernel, ScaleOf(g));
    OwnedPlane mid(g.src_w, g.dst_h, g.element);
    OwnedPlane scaled(g.dst_w, g.dst_h, g.element);
    ASSERT_TRUE(want_filter.shearVertical(src.plane, mid.plane, g.ty, bg));
    ASSERT_TRUE(want_filter.shearHorizontal(mid.plane, scaled.plane, g.tx, bg));
    const RangeMap map = g.element == 1 ? RangeMap::kLumaToVideo : RangeMap::kChromaToVideo;
    for (const auto& turn : kTurns) {
      SCOPED_TRACE(turn ? static_cast<int>(*turn) : -1);
      // The optional is tested before it is read; no turn and a half turn both keep width and
      // height as they are.
      const bool quarter = turn && *turn != Rotation::k180;
      // A quarter turn swaps the sides: a 640 × 360 picture needs a 360 × 640 destination.
      const int w = quarter ? g.dst_h : g.dst_w;
      const int h = quarter ? g.dst_w : g.dst_h;
      OwnedPlane turned(w, h, g.element);
      if (turn) {
        ASSERT_TRUE(RotatePlane(scaled.plane, turned.plane, *turn));
      } else {
        ASSERT_TRUE(CopyPlane(scaled.plane, turned.plane));
      }
      OwnedPlane want(w, h, g.element);
      // Expected and actual buffers get the same marker, because the comparison covers the whole
      // buffers and bytes nobody writes must agree too.
      std::fill(want.bytes.begin(), want.bytes.end(), 0xee);
      ASSERT_TRUE(CopyFullToVideoRange(turned.plane, want.plane, g.element == 2));
      for (VectorPath path : kPaths) {
        ResamplingFilter filter(g.kernel, ScaleOf(g));
        filter.setVectorPath(path);
        if (filter.vectorPath() != path) continue;
        SCOPED_TRACE(PathName(path));
        OwnedPlane got(w, h, g.element);
        std::fill(got.bytes.begin(), got.bytes.end(), 0xee);
        ASSERT_TRUE(filter.resample(src.plane, got.plane, g.tx, g.ty, bg, map, turn));
        ASSERT_EQ(want.bytes, got.bytes);
      }
      // And without the mapping, the plain scaled picture.
      if (!turn) {
        OwnedPlane plain(w, h, g.element);
        // No path is pinned here, so the processor's best one runs, with the default arguments for
        // no mapping and no turn. The result must equal the reference picture before either step.
        ResamplingFilter filter(g.kernel, ScaleOf(g));
        ASSERT_TRUE(filter.resample(src.plane, plain.plane, g.tx, g.ty, bg));
        ASSERT_EQ(scaled.bytes, plain.bytes);
      }
    }
  }
}

}  // namespace
}  // namespace platform::video
