// The transfer pipeline's formats, pixel ranges and errors.
#include "kit/remote_display/inputs/pixel_transfer_pipeline.h"

#include <cstring>

#include <gtest/gtest.h>

namespace {

using platform::FourCC;
using platform::PixelBuffer;
using platform::PixelFormat;

// Makes an opaque picture of one colour. Each row starts at a multiple of planeBytesPerRow rather
// than of w * 4, since rows may be padded.
std::shared_ptr<PixelBuffer> Solid(int w, int h, uint8_t b, uint8_t g, uint8_t r) {
  auto buffer = PixelBuffer::create(w, h, PixelFormat::kBGRA);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = buffer->planeBaseAddress(0) + y * buffer->planeBytesPerRow(0);
    for (int x = 0; x < w; ++x) {
      row[x * 4] = b, row[x * 4 + 1] = g, row[x * 4 + 2] = r, row[x * 4 + 3] = 255;
    }
  }
  return buffer;
}

// Checks each supported code for its plane layout and its clamps, then checks that other codes
// give no pipeline.
TEST(PixelTransferPipelineTest, FormatsAndTheirRanges) {
  struct Case {
    const char format[5];
    int ypMin, ypMax, cbcrMin, cbcrMax;
    bool biplanar;
  } cases[] = {
      {"420v", 16, 235, 16, 240, true},
      {"420f", 0, 255, 0, 255, true},
      {"y420", 16, 235, 16, 240, false},
      {"f420", 0, 255, 0, 255, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    auto pipeline = LYRPixelTransferPipeline::create(FourCC(c.format));
    ASSERT_NE(pipeline, nullptr);
    EXPECT_EQ(pipeline->format(), FourCC(c.format));
    EXPECT_EQ(pipeline->outputType() == platform::video::YpCbCrType::k420Yp8_CbCr8, c.biplanar);
    // The clamps bound each range at both ends (they are not swapped).
    EXPECT_EQ(pipeline->pixelRange().ypMin, c.ypMin);
    EXPECT_EQ(pipeline->pixelRange().ypMax, c.ypMax);
    EXPECT_EQ(pipeline->pixelRange().cbcrMin, c.cbcrMin);
    EXPECT_EQ(pipeline->pixelRange().cbcrMax, c.cbcrMax);
  }
  // BGRA is the format of the source, not one of the outputs, so it is refused just like the
  // meaningless code 0.
  EXPECT_EQ(LYRPixelTransferPipeline::create(FourCC("BGRA")), nullptr);
  EXPECT_EQ(LYRPixelTransferPipeline::create(0), nullptr);
}

TEST(PixelTransferPipelineTest, BlackWhiteAndBlueLandOnTheRangeLimits) {
  struct Case {
    const char* name;
    PixelFormat format;
    uint8_t b, g, r;
    int y, cb, cr;
  } cases[] = {
      {"video black", PixelFormat::k420v, 0, 0, 0, 16, 128, 128},
      {"video white", PixelFormat::k420v, 255, 255, 255, 235, 128, 128},
      {"video blue", PixelFormat::k420v, 255, 0, 0, 32, 240, 118},
      {"full black", PixelFormat::k420f, 0, 0, 0, 0, 128, 128},
      {"full white", PixelFormat::k420f, 255, 255, 255, 255, 128, 128},
      {"tri-planar video white", PixelFormat::kI420, 255, 255, 255, 235, 128, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The PixelFormat values are the same four-character codes that create() takes, so a plain
    // cast is enough.
    auto pipeline = LYRPixelTransferPipeline::create(static_cast<uint32_t>(c.format));
    ASSERT_NE(pipeline, nullptr);
    // With a solid colour, each 2×2 block averages to that colour, so the first sample of a plane
    // stands for the whole plane and no rounding between neighbours enters the expected values.
    auto bgra = Solid(6, 4, c.b, c.g, c.r);
    auto yuv = PixelBuffer::create(6, 4, c.format);
    std::shared_ptr<LYRError> error;
    ASSERT_TRUE(pipeline->convertBGRABuffer(*bgra, *yuv, &error));
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(yuv->planeBaseAddress(0)[0], c.y);
    const uint8_t* chroma = yuv->planeBaseAddress(1);
    EXPECT_EQ(chroma[0], c.cb);
    // Bi-planar output interleaves the chroma as Cb, Cr in plane 1, so Cr is the next byte.
    // Tri-planar output keeps Cr in plane 2.
    EXPECT_EQ(yuv->planeCount() == 2 ? chroma[1] : yuv->planeBaseAddress(2)[0], c.cr);
    EXPECT_EQ(bgra->lockCount(), 0);
    EXPECT_EQ(yuv->lockCount(), 0);
  }
}

// The cases fail at different points. Tri-planar output has 3 planes where '420v' needs 2, and the
// second '420v' buffer is no BGRA source; both stop at the layout check. The 8×8 source with a
// 16×8 destination passes that check and has to be refused by the conversion routine itself.
TEST(PixelTransferPipelineTest, MismatchedBuffersFailWithAStatusAndStayUnlocked) {
  auto pipeline = LYRPixelTransferPipeline::create(FourCC("420v"));
  struct Case {
    const char* name;
    std::shared_ptr<PixelBuffer> source, destination;
  } cases[] = {
      {"other size", Solid(8, 8, 1, 2, 3), PixelBuffer::create(16, 8, PixelFormat::k420v)},
      {"tri-planar output", Solid(8, 8, 1, 2, 3), PixelBuffer::create(8, 8, PixelFormat::kI420)},
      {"source not BGRA", PixelBuffer::create(8, 8, PixelFormat::k420v),
       PixelBuffer::create(8, 8, PixelFormat::k420v)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<LYRError> error;
    EXPECT_FALSE(pipeline->convertBGRABuffer(*c.source, *c.destination, &error));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain(), kLYROSStatusErrorDomain);
    EXPECT_NE(error->code(), 0);
    // By the time these checks run, both locks have been taken and must have been released again
    // on the failure path.
    EXPECT_EQ(c.source->lockCount(), 0);
    EXPECT_EQ(c.destination->lockCount(), 0);
  }
}

}  // namespace
