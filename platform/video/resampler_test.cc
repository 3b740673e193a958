#include "platform/video/resampler.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "platform/video/testing_images.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace platform::video {
namespace {

using testing::OwnedPlane;
using testing::PaintTestPattern;
using testing::PSNR;

constexpr uint8_t kBlack[2] = {16, 128};

// Scales src onto the whole of dst with our two passes (each axis its own
// scale, as the library does, so that the two are compared on one geometry).
void OurScale(ResamplingKernel kernel, const Plane& src, OwnedPlane& dst) {
  ResamplingFilter across(kernel, static_cast<double>(dst.plane.width) / src.width);
  ResamplingFilter down(kernel, static_cast<double>(dst.plane.height) / src.height);
  OwnedPlane mid(dst.plane.width, src.height, src.bytesPerElement);
  ASSERT_TRUE(across.shearHorizontal(src, mid.plane, 0, kBlack));
  ASSERT_TRUE(down.shearVertical(mid.plane, dst.plane, 0, kBlack));
}

void SwsScale(int flags, const Plane& src, OwnedPlane& dst) {
  SwsContext* c = sws_getContext(src.width, src.height, AV_PIX_FMT_GRAY8, dst.plane.width,
                                 dst.plane.height, AV_PIX_FMT_GRAY8, flags | SWS_ACCURATE_RND,
                                 nullptr, nullptr, nullptr);
  ASSERT_NE(c, nullptr);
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
    EXPECT_NEAR(KernelWeight(k, 1), 0.0, 1e-12);
    EXPECT_EQ(KernelWeight(k, KernelRadius(k)), 0.0);
    EXPECT_DOUBLE_EQ(KernelWeight(k, 0.3), KernelWeight(k, -0.3));
  }
  EXPECT_DOUBLE_EQ(KernelWeight(ResamplingKernel::kTriangle, 0.25), 0.75);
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnedPlane ours(332, 720), theirs(332, 720);
    OurScale(c.ours, src.plane, ours);
    SwsScale(c.theirs, src.plane, theirs);
    double psnr = PSNR(ours.plane, theirs.plane);
    EXPECT_GT(psnr, c.min_psnr);
    RecordProperty(std::string("psnr_") + std::to_string(static_cast<int>(c.ours)),
                   std::to_string(psnr));
  }
  // Enlarging too.
  OwnedPlane small(200, 120), big(500, 300), big_sws(500, 300);
  PaintTestPattern(small.plane);
  OurScale(ResamplingKernel::kLanczos3, small.plane, big);
  SwsScale(SWS_LANCZOS, small.plane, big_sws);
  EXPECT_GT(PSNR(big.plane, big_sws.plane), 30);
}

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
  ResamplingFilter filter(ResamplingKernel::kLanczos3, s);
  OwnedPlane mid(1280, 2532);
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
  ASSERT_TRUE(unit.shearVertical(wide.plane, tall.plane, 437, kBlack));
  EXPECT_EQ(tall.at(10, 436), 16);
  EXPECT_EQ(tall.at(10, 437), 100);
  EXPECT_EQ(tall.at(10, 841), 100);
  EXPECT_EQ(tall.at(10, 842), 16);

  // Mismatched planes are refused.
  OwnedPlane wrong_height(1280, 2000);
  EXPECT_FALSE(filter.shearHorizontal(src.plane, wrong_height.plane, 0, kBlack));
  OwnedPlane wrong_kind(1280, 2532, 2);
  EXPECT_FALSE(filter.shearHorizontal(src.plane, wrong_kind.plane, 0, kBlack));
  EXPECT_FALSE(filter.shearVertical(src.plane, out.plane, 0, kBlack));
}

}  // namespace
}  // namespace platform::video
