/*
 * Tests frame creation, geometry checks, wrapping in both directions, destruction order and the
 * metadata store. Expected strides and sizes are written out as numbers, so a change to the
 * rounding or alignment rules shows up here. Lifetime is observed through destruction observers
 * that write to local variables, and logging through a temporary handler that appends to a string.
 */
#include "media/base/video_frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/bind.h"
#include "base/logging.h"
#include "media/base/video_frame_pixel_buffer.h"

namespace media {
namespace {

// The log handler is a plain function with no context argument, so the target string has to be
// reached through a global.
std::string* g_log = nullptr;
// Drops the line's prefix by starting at the message offset; returning true marks the message as
// handled.
bool CaptureLog(int, const char*, int, size_t start, const std::string& line) {
  if (g_log) *g_log += line.substr(start);
  return true;
}

TEST(VideoFrameTest, CreateFrameRoundsAndAlignsPlanes) {
  scoped_refptr<VideoFrame> frame = VideoFrame::CreateFrame(
      VideoFrame::I420, gfx::Size(1281, 721), gfx::Rect(1281, 721), gfx::Size(1281, 721),
      base::TimeDelta::FromMilliseconds(5));
  ASSERT_TRUE(frame);
  // 1281 x 721 is odd both ways, so I420's 2 x 2 alignment adds one column and one row.
  EXPECT_EQ(gfx::Size(1282, 722), frame->coded_size());
  // 1282 bytes round up to 81 * 16 = 1296; a chroma row of 641 bytes rounds up to 41 * 16 = 656.
  EXPECT_EQ(1296, frame->stride(VideoFrame::kYPlane));
  EXPECT_EQ(656, frame->stride(VideoFrame::kUPlane));
  EXPECT_EQ(656, frame->stride(VideoFrame::kVPlane));
  EXPECT_EQ(361, frame->rows(VideoFrame::kUPlane));
  EXPECT_TRUE(frame->IsMappable());
  EXPECT_EQ(VideoFrame::STORAGE_OWNED_MEMORY, frame->storage_type());
  // Every row of every plane is writable (AddressSanitizer checks).
  for (size_t p = 0; p < 3; ++p) {
    // Stride times rows minus one is the last byte of the plane's last row, padding included.
    frame->data(p)[size_t(frame->stride(p)) * frame->rows(p) - 1] = 0xFF;
  }
  scoped_refptr<VideoFrame> nv12 = VideoFrame::CreateFrame(
      VideoFrame::NV12, gfx::Size(64, 32), gfx::Rect(2, 2, 60, 28), gfx::Size(60, 28), base::TimeDelta());
  ASSERT_TRUE(nv12);
  // The visible origin (2, 2) is chroma row 1 and pair 1; a pair is 2 bytes, hence one stride plus
  // 2.
  EXPECT_EQ(nv12->data(1) + nv12->stride(1) * 1 + 2, nv12->visible_data(1));
  EXPECT_EQ(gfx::Size(64, 16), VideoFrame::PlaneSize(VideoFrame::NV12, 1, gfx::Size(64, 32)));
  EXPECT_EQ(8, VideoFrame::PlaneHorizontalBitsPerPixel(VideoFrame::NV12, 1));
  EXPECT_EQ(4, VideoFrame::PlaneHorizontalBitsPerPixel(VideoFrame::I420, 1));
}

TEST(VideoFrameTest, CreateFrameRefusesUnplannedFormatsWithLog) {
  std::string log;
  g_log = &log;
  auto previous = logging::GetLogMessageHandler();
  logging::SetLogMessageHandler(CaptureLog);
  scoped_refptr<VideoFrame> frame = VideoFrame::CreateFrame(
      VideoFrame::ARGB, gfx::Size(16, 16), gfx::Rect(16, 16), gfx::Size(16, 16), base::TimeDelta());
  // The old handler is restored before the checks, so g_log no longer points at the local string
  // whatever they find.
  logging::SetLogMessageHandler(previous);
  g_log = nullptr;
  EXPECT_FALSE(frame);
  // The message is searched for in pieces because the function name is printed in a form that
  // varies by compiler.
  EXPECT_NE(std::string::npos, log.find("Not implemented reached in ")) << log;
  EXPECT_NE(std::string::npos, log.find("CreateFrame")) << log;
}

TEST(VideoFrameTest, ValidConfigTable) {
  // The two 63 x 64 rows differ only in storage type, which shows that alignment matters for
  // memory planes alone. "Visible one beyond" ends at 1 + 64 = 65, and "too wide" sits exactly on
  // the exclusive limit of 32768, which applies to opaque storage too.
  struct Row {
    const char* name;
    VideoFrame::Format format;
    VideoFrame::StorageType storage;
    gfx::Size coded;
    gfx::Rect visible;
    gfx::Size natural;
    bool valid;
  } rows[] = {
      {"plain", VideoFrame::I420, VideoFrame::STORAGE_OWNED_MEMORY, {64, 64}, {64, 64}, {64, 64}, true},
      {"visible one beyond", VideoFrame::I420, VideoFrame::STORAGE_OWNED_MEMORY, {64, 64}, {1, 0, 64, 64}, {64, 64}, false},
      {"odd visible needs aligned coded", VideoFrame::I420, VideoFrame::STORAGE_OWNED_MEMORY, {63, 64}, {63, 64}, {63, 64}, false},
      {"opaque skips alignment", VideoFrame::I420, VideoFrame::STORAGE_OPAQUE, {63, 64}, {63, 64}, {63, 64}, true},
      {"too wide", VideoFrame::I420, VideoFrame::STORAGE_OPAQUE, {32768, 2}, {2, 2}, {2, 2}, false},
      {"empty natural", VideoFrame::NV12, VideoFrame::STORAGE_OWNED_MEMORY, {64, 64}, {64, 64}, {0, 0}, false},
      {"unknown empty", VideoFrame::UNKNOWN, VideoFrame::STORAGE_OWNED_MEMORY, {0, 0}, {0, 0}, {0, 0}, true},
      {"format beyond", static_cast<VideoFrame::Format>(9), VideoFrame::STORAGE_OWNED_MEMORY, {64, 64}, {64, 64}, {64, 64}, false},
  };
  for (const Row& r : rows) {
    // Names the failing row, since the expectation itself is the same line for all of them.
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.valid, VideoFrame::IsValidConfig(r.format, r.storage, r.coded, r.visible, r.natural));
  }
}

TEST(VideoFrameTest, WrapsPixelBuffersAndIsWrappedAsOne) {
  auto nv12 = platform::PixelBuffer::create(1280, 720, platform::PixelFormat::k420v);
  scoped_refptr<VideoFrame> wrapped = VideoFrame::WrapCVPixelBuffer(nv12, base::TimeDelta());
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(VideoFrame::NV12, wrapped->format());
  EXPECT_EQ(VideoFrame::STORAGE_OPAQUE, wrapped->storage_type());
  EXPECT_FALSE(wrapped->IsMappable());
  // No plane addresses are taken from the wrapped buffer; its picture is reachable only through
  // cv_pixel_buffer().
  EXPECT_EQ(nullptr, wrapped->data(0));
  EXPECT_EQ(nv12.get(), wrapped->cv_pixel_buffer());
  // The very same buffer comes back.
  EXPECT_EQ(nv12, WrapVideoFrameInCVPixelBuffer(*wrapped));
  // BGRA is not among the three accepted pixel formats, so the wrap gives null despite a valid
  // size.
  EXPECT_FALSE(VideoFrame::WrapCVPixelBuffer(
      platform::PixelBuffer::create(16, 16, platform::PixelFormat::kBGRA), base::TimeDelta()));

  // A frame's own planes as a 'y420' buffer; the buffer keeps the frame.
  scoped_refptr<VideoFrame> frame = VideoFrame::CreateFrame(
      VideoFrame::I420, gfx::Size(1280, 720), gfx::Rect(1280, 720), gfx::Size(1280, 720), base::TimeDelta());
  // Declared before the buffer that may hold the last reference, so the flag still exists if a
  // failed assertion ends the test early.
  bool destroyed = false;
  frame->AddDestructionObserver(base::Bind([](bool* d) { *d = true; }, &destroyed));
  std::shared_ptr<platform::PixelBuffer> buffer = WrapVideoFrameInCVPixelBuffer(*frame);
  ASSERT_TRUE(buffer);
  EXPECT_EQ(platform::PixelFormat::kI420, buffer->format());
  const int widths[] = {1280, 640, 640}, heights[] = {720, 360, 360};
  for (size_t p = 0; p < 3; ++p) {
    // Equal addresses prove that the planes are shared rather than copied.
    EXPECT_EQ(frame->data(p), buffer->planeBaseAddress(p));
    EXPECT_EQ(widths[p], buffer->planeWidth(p));
    EXPECT_EQ(heights[p], buffer->planeHeight(p));
    EXPECT_EQ(size_t(frame->stride(p)), buffer->planeBytesPerRow(p));
  }
  // This reads the YCbCr matrix tag, one of the three that are set to the same value.
  auto primaries = buffer->attachment(platform::kAttachmentYCbCrMatrix);
  ASSERT_TRUE(primaries);
  EXPECT_EQ(platform::MediaValue(platform::kColorITU_R_709_2), *primaries);
  // Dropping the test's reference leaves the one held by the buffer's release callback, so the
  // frame survives until the buffer is reset, and the observer has run by the time reset returns.
  frame = nullptr;
  EXPECT_FALSE(destroyed);
  buffer.reset();
  EXPECT_TRUE(destroyed);

  // Padded frames are not wrapped.
  scoped_refptr<VideoFrame> padded = VideoFrame::CreateFrame(
      VideoFrame::I420, gfx::Size(1280, 736), gfx::Rect(1280, 720), gfx::Size(1280, 720), base::TimeDelta());
  // The coded height of 736 exceeds the visible 720. That is valid for a frame, but the pixel
  // buffer is only made when both sizes agree.
  EXPECT_FALSE(WrapVideoFrameInCVPixelBuffer(*padded));
}

// Frames made here, owned or wrapped, carry zero texture holders and no
// shared memory.
TEST(VideoFrameTest, TextureAndSharedMemoryFieldsStayEmpty) {
  // One frame from each factory, so owned and opaque storage are held to the same expectations.
  scoped_refptr<VideoFrame> frames[] = {
      VideoFrame::CreateFrame(VideoFrame::I420, gfx::Size(64, 32), gfx::Rect(64, 32),
                              gfx::Size(64, 32), base::TimeDelta()),
      VideoFrame::WrapCVPixelBuffer(platform::PixelBuffer::create(64, 32, platform::PixelFormat::k420v),
                                    base::TimeDelta()),
  };
  const gpu::MailboxHolder zero;
  for (const scoped_refptr<VideoFrame>& frame : frames) {
    ASSERT_TRUE(frame);
    SCOPED_TRACE(frame->storage_type());
    for (size_t i = 0; i < VideoFrame::kMaxPlanes; ++i) {
      const gpu::MailboxHolder& holder = frame->mailbox_holder(i);
      // Comparing whole objects byte by byte covers the holder's fields without naming them.
      EXPECT_EQ(0, std::memcmp(&zero, &holder, sizeof holder)) << "holder " << i;
    }
    EXPECT_EQ(base::SharedMemory::NULLHandle(), frame->shared_memory_handle());
    EXPECT_EQ(0u, frame->shared_memory_offset());
    EXPECT_EQ(0u, frame->release_sync_point());
  }
}

// The lender's release callback runs before every destruction observer and
// is told the release sync point the last consumer left.
TEST(VideoFrameTest, ReleaseCallbackRunsFirstWithTheLastSyncPoint) {
  // Declared before the frame because both callbacks write to it while the frame is being
  // destroyed.
  std::string order;
  scoped_refptr<VideoFrame> frame = VideoFrame::CreateFrame(
      VideoFrame::I420, gfx::Size(16, 16), gfx::Rect(16, 16), gfx::Size(16, 16), base::TimeDelta());
  // The observer is added before the release callback is set, so the expected order cannot come
  // from the order of registration.
  frame->AddDestructionObserver(base::Bind([](std::string* o) { *o += "observer;"; }, &order));
  frame->set_mailbox_release_callback(base::Bind(
      [](std::string* o, uint32_t point) { *o += "release " + std::to_string(point) + ";"; }, &order));
  frame->UpdateReleaseSyncPoint(7);
  // The second value replaces the first, and the callback receives 12 because the point is read at
  // destruction, not when the callback is set.
  frame->UpdateReleaseSyncPoint(12);
  EXPECT_EQ(12u, frame->release_sync_point());
  frame = nullptr;
  EXPECT_EQ("release 12;observer;", order);
}

TEST(VideoFrameMetadataTest, TimesNeedExactlyEightBytes) {
  VideoFrameMetadata metadata;
  base::TimeTicks ticks;
  // An absent key, then a 4-byte value under the same key, both fail; only the 8 bytes written by
  // SetTimeTicks are read back as a time.
  EXPECT_FALSE(metadata.GetTimeTicks(VideoFrameMetadata::CAPTURE_BEGIN_TIME, &ticks));
  metadata.SetBinaryValue(VideoFrameMetadata::CAPTURE_BEGIN_TIME, "abcd", 4);
  EXPECT_FALSE(metadata.GetTimeTicks(VideoFrameMetadata::CAPTURE_BEGIN_TIME, &ticks));
  metadata.SetTimeTicks(VideoFrameMetadata::CAPTURE_END_TIME, base::TimeTicks::FromInternalValue(42));
  EXPECT_TRUE(metadata.GetTimeTicks(VideoFrameMetadata::CAPTURE_END_TIME, &ticks));
  EXPECT_EQ(42, ticks.ToInternalValue());
  metadata.SetDouble(VideoFrameMetadata::RESOURCE_UTILIZATION, 0.5);
  // A double is present under this key but is not binary, so the binary getter answers null while
  // GetDouble succeeds.
  EXPECT_EQ(nullptr, metadata.GetBinaryValue(VideoFrameMetadata::RESOURCE_UTILIZATION));
  double d = 0;
  EXPECT_TRUE(metadata.GetDouble(VideoFrameMetadata::RESOURCE_UTILIZATION, &d));
  EXPECT_EQ(0.5, d);
}

}  // namespace
}  // namespace media
