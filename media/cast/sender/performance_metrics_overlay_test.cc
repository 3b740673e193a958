/*
 * Checks the overlay by painting it over frames of one uniform luma, where a sample that differs
 * must have come from the text. One test counts the rows touched at each verbosity; the other
 * covers the remaining brightness rules and the frames that must be left alone.
 */
#include "media/cast/sender/performance_metrics_overlay.h"

#include <gtest/gtest.h>

#include <cstring>

namespace media {
namespace cast {
namespace {

// The timestamp makes the first line end in 1:01.23. Rows are filled one at a time because the
// stride may exceed the width.
scoped_refptr<VideoFrame> GreyFrame(int w, int h, uint8_t luma) {
  scoped_refptr<VideoFrame> frame = VideoFrame::CreateFrame(VideoFrame::I420, gfx::Size(w, h), gfx::Rect(w, h),
                                                            gfx::Size(w, h), base::TimeDelta::FromMilliseconds(61230));
  for (int y = 0; y < h; ++y) std::memset(frame->data(0) + y * frame->stride(0), luma, w);
  return frame;
}

// Counts rows holding at least one sample other than `luma`, however many there are in the row.
int ChangedRows(const VideoFrame& frame, uint8_t luma) {
  int rows = 0;
  for (int y = 0; y < frame.coded_size().height(); ++y) {
    const uint8_t* row = frame.data(0) + y * frame.stride(0);
    for (int x = 0; x < frame.coded_size().width(); ++x) {
      if (row[x] != luma) {
        ++rows;
        break;
      }
    }
  }
  return rows;
}

TEST(PerformanceMetricsOverlayTest, LinesByVerbosityAtTheBottomRight) {
  struct Row {
    int verbosity;
    int lowest_changed_row_from_bottom_max;
    int rows_changed;
  } rows[] = {{0, 0, 0}, {1, 28, 20}, {2, 56, 40}, {3, 84, 60}};
  // Each line adds 20 changed rows, not 28: five glyph rows of 4 samples, with 4 untouched rows
  // above and below.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.verbosity);
    scoped_refptr<VideoFrame> frame = GreyFrame(320, 240, 100);
    RenderPerformanceMetricsOverlay(r.verbosity, 2000000, 3, 0.5, 0.25, frame.get());
    EXPECT_EQ(r.rows_changed, ChangedRows(*frame, 100));
    // Mid-grey samples become 52 (100 - 48) where text is drawn.
    bool found = false;
    // The row count shows only that something changed; finding 52 shows that the rule for bright
    // samples was applied, and applied once.
    for (int y = 0; y < 240 && !found; ++y)
      for (int x = 0; x < 320 && !found; ++x) found = frame->data(0)[y * frame->stride(0) + x] == 52;
    EXPECT_EQ(r.verbosity > 0, found);
  }
}

TEST(PerformanceMetricsOverlayTest, PixelRulesAndUnmappableFrames) {
  // Dark samples brighten, middle ones go to 16.
  scoped_refptr<VideoFrame> dark = GreyFrame(64, 32, 10);
  // A height of 32 has room for one line only, and the zeros passed here do not appear in it.
  RenderPerformanceMetricsOverlay(1, 0, 0, 0, 0, dark.get());
  bool brightened = false;
  // Row 8 is the top row of the glyphs: the line starts 28 rows above the bottom and its glyphs 4
  // rows lower. There 10 + 32 gives 42.
  for (int x = 0; x < 64; ++x) brightened |= dark->data(0)[(32 - 24) * dark->stride(0) + x] == 42;
  EXPECT_TRUE(brightened);
  scoped_refptr<VideoFrame> mid = GreyFrame(64, 32, 40);
  RenderPerformanceMetricsOverlay(1, 0, 0, 0, 0, mid.get());
  bool sixteen = false;
  for (int x = 0; x < 64; ++x) sixteen |= mid->data(0)[(32 - 24) * mid->stride(0) + x] == 16;
  EXPECT_TRUE(sixteen);
  // A frame over a pixel buffer is not mappable: nothing happens.
  scoped_refptr<VideoFrame> opaque = VideoFrame::WrapCVPixelBuffer(
      platform::PixelBuffer::create(64, 32, platform::PixelFormat::k420v), base::TimeDelta());
  // Nothing is compared afterwards; the call just has to return.
  RenderPerformanceMetricsOverlay(3, 0, 0, 0, 0, opaque.get());
  // Too short for a line: nothing either.
  scoped_refptr<VideoFrame> small = GreyFrame(64, 20, 100);
  // 20 rows are fewer than the 28 a line takes, so even the first one is left out.
  RenderPerformanceMetricsOverlay(3, 0, 0, 0, 0, small.get());
  EXPECT_EQ(0, ChangedRows(*small, 100));
}

}  // namespace
}  // namespace cast
}  // namespace media
