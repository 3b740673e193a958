/*
 * Pins down what PixelBuffer promises to code that touches its memory: plane sizes and strides for
 * each format, refusal of bad input, ownership of planes supplied by the caller, lock counting,
 * and which attachments travel to another buffer.
 */
#include "platform/media/pixel_buffer.h"

#include <gtest/gtest.h>

#include <vector>

namespace platform {
namespace {

// Odd sizes round chroma up: 33x17 gives 17 pairs by 9 rows, since 33 / 2 and 17 / 2 would lose
// the last column and row. Strides are bytes rounded up to 64, so 17 pairs need 34 bytes and get
// 64, while 17 BGRA pixels need 68 and get 128.
TEST(PixelBufferTest, PlaneLayoutPerFormat) {
  struct Row {
    const char* name;
    PixelFormat format;
    int width, height;
    std::vector<int> plane_widths, plane_heights;
    std::vector<size_t> strides;
  } rows[] = {
      {"420v 1280x720", PixelFormat::k420v, 1280, 720, {1280, 640}, {720, 360}, {1280, 1280}},
      {"420f odd 33x17", PixelFormat::k420f, 33, 17, {33, 17}, {17, 9}, {64, 64}},
      {"y420 100x50", PixelFormat::kI420, 100, 50, {100, 50, 50}, {50, 25, 25}, {128, 64, 64}},
      {"BGRA 17x3", PixelFormat::kBGRA, 17, 3, {17}, {3}, {128}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto buffer = PixelBuffer::create(r.width, r.height, r.format);
    ASSERT_TRUE(buffer);
    ASSERT_EQ(r.plane_widths.size(), buffer->planeCount());
    EXPECT_EQ(r.format != PixelFormat::kBGRA, buffer->isPlanar());
    for (size_t p = 0; p < buffer->planeCount(); ++p) {
      EXPECT_EQ(r.plane_widths[p], buffer->planeWidth(p));
      EXPECT_EQ(r.plane_heights[p], buffer->planeHeight(p));
      EXPECT_EQ(r.strides[p], buffer->planeBytesPerRow(p));
      EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(buffer->planeBaseAddress(p)) % 64);
      // Every byte of the plane is writable (ASan checks the bounds).
      uint8_t* base = buffer->planeBaseAddress(p);
      base[buffer->planeBytesPerRow(p) * buffer->planeHeight(p) - 1] = 1;
    }
    // An index one past the last plane answers null rather than reading beyond the plane list.
    EXPECT_EQ(nullptr, buffer->planeBaseAddress(buffer->planeCount()));
  }
}

// Covers zero, negative and one above the limit, each paired with a valid other side so that only
// the bad one can cause the refusal.
TEST(PixelBufferTest, RefusesBadSizesAndFormats) {
  EXPECT_FALSE(PixelBuffer::create(0, 10, PixelFormat::k420v));
  EXPECT_FALSE(PixelBuffer::create(10, -1, PixelFormat::k420v));
  EXPECT_FALSE(PixelBuffer::create(PixelBuffer::kMaxDimension + 1, 10, PixelFormat::k420v));
  // The enum has a fixed underlying type, so a value outside its enumerators is legal to pass and
  // has to be refused at run time.
  EXPECT_FALSE(PixelBuffer::create(10, 10, static_cast<PixelFormat>(FourCC("v308"))));
}

// The release callback only counts its runs, which tells apart a missing, an early and a repeated
// release.
TEST(PixelBufferTest, PlanarBytesReleaseRunsExactlyOnceAndOnlyOnSuccess) {
  // Luma is 64 bytes by 4 rows; chroma is 32 pairs of 2 bytes, again 64 bytes, by 2 rows.
  std::vector<uint8_t> y(64 * 4), uv(64 * 2);
  int released = 0;
  std::vector<PixelBuffer::PlaneDescription> planes = {{y.data(), 64, 4, 64}, {uv.data(), 32, 2, 64}};
  std::shared_ptr<PixelBuffer> buffer;
  ASSERT_EQ(kMediaOk, PixelBuffer::createWithPlanarBytes(64, 4, PixelFormat::k420v, planes,
                                                         [&released] { ++released; }, &buffer));
  EXPECT_EQ(y.data(), buffer->planeBaseAddress(0));
  // A second reference shows that dropping the first one does not release the planes yet.
  auto second = buffer;
  buffer.reset();
  EXPECT_EQ(0, released);
  second.reset();
  EXPECT_EQ(1, released);

  // Too few planes, or planes too small for the picture: refused, and the
  // caller keeps its memory (no release).
  struct Bad {
    const char* name;
    std::vector<PixelBuffer::PlaneDescription> planes;
  } bad[] = {
      {"one plane for two", {{y.data(), 64, 4, 64}}},
      {"short rows", {{y.data(), 64, 4, 32}, {uv.data(), 32, 2, 64}}},
      {"too few rows", {{y.data(), 64, 3, 64}, {uv.data(), 32, 2, 64}}},
      {"null plane", {{nullptr, 64, 4, 64}, {uv.data(), 32, 2, 64}}},
  };
  // Each row breaks one requirement of a 64x4 picture, such as a 32-byte stride under 64 luma
  // pixels or 3 rows where 4 are needed. `buffer` is already null on entry, so it must stay null
  // after each refusal.
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    EXPECT_NE(kMediaOk, PixelBuffer::createWithPlanarBytes(64, 4, PixelFormat::k420v, b.planes,
                                                           [&released] { ++released; }, &buffer));
    EXPECT_FALSE(buffer);
  }
  // Still the single release of the good buffer; the refused calls added none.
  EXPECT_EQ(1, released);
}

TEST(PixelBufferTest, LockCountsAndAttachmentsPropagateByMode) {
  auto source = PixelBuffer::create(16, 16, PixelFormat::k420v);
  auto destination = PixelBuffer::create(16, 16, PixelFormat::k420v);
  // The count is zero here, so unlocking is an error and must not drive it negative: the next lock
  // brings it to 1.
  EXPECT_EQ(kMediaErrorNotLocked, source->unlockBaseAddress());
  EXPECT_EQ(kMediaOk, source->lockBaseAddress());
  EXPECT_EQ(1, source->lockCount());
  EXPECT_EQ(kMediaOk, source->unlockBaseAddress());

  source->setAttachment(kAttachmentColorPrimaries, kColorITU_R_709_2, AttachmentMode::kShouldPropagate);
  source->setAttachment("private", 7, AttachmentMode::kShouldNotPropagate);
  PixelBuffer::propagateAttachments(*source, destination.get());
  // Starts at the opposite of the expected value, so the check below passes only if attachment()
  // writes the mode.
  AttachmentMode mode = AttachmentMode::kShouldNotPropagate;
  auto primaries = destination->attachment(kAttachmentColorPrimaries, &mode);
  ASSERT_TRUE(primaries);
  EXPECT_EQ(MediaValue(kColorITU_R_709_2), *primaries);
  EXPECT_EQ(AttachmentMode::kShouldPropagate, mode);
  EXPECT_FALSE(destination->attachment("private"));
  source->removeAttachment(kAttachmentColorPrimaries);
  EXPECT_FALSE(source->attachment(kAttachmentColorPrimaries));
}

}  // namespace
}  // namespace platform
