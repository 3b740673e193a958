/*
 * Writes small text straight into the bottom right corner of a frame's luma samples. The logging
 * level picks the verbosity; each line is then checked against the visible height, formatted and
 * laid out character by character, and the rectangles of each glyph are painted as blocks of 4 x 4
 * samples. Lines stack upward from the bottom, so a short frame goes without the later ones.
 * Painting shifts the sample already there instead of storing a fixed shade, so text shows on dark
 * and bright pictures alike.
 */
#include "media/cast/sender/performance_metrics_overlay.h"

#include <climits>
#include <cmath>
#include <string>

#include "base/logging.h"
#include "base/strings/stringprintf.h"

namespace media {
namespace cast {

namespace {

// A character cell is 3 x 5 logical pixels plus one of spacing; a logical
// pixel is 4 x 4 physical ones; a line is 5 + 2 logical pixels high.
constexpr int kScale = 4;
// Width and spacing are in logical pixels and get multiplied by kScale where they are used;
// kLineHeight is already physical, 28 rows.
constexpr int kCharacterWidth = 3;
constexpr int kCharacterSpacing = 1;
constexpr int kLineHeight = (5 + 2) * kScale;

struct Rect {
  int x, y, w, h;
};

// The glyph of a character as rectangles in its 3 x 5 cell; none for
// characters that draw nothing.
int Glyph(char c, const Rect** rects) {
  // The rectangles of one glyph must not overlap, because DrawPixel changes what it finds: a block
  // painted twice over luma 100 would go to 52 and then to 16. Here the sides start at row 1,
  // below the top bar. The tables are static, so the pointer handed out outlives the call.
  static const Rect k0[] = {{0, 0, 3, 1}, {0, 1, 1, 3}, {2, 1, 1, 3}, {0, 4, 3, 1}};
  static const Rect k1[] = {{1, 0, 1, 5}};
  static const Rect k2[] = {{0, 0, 3, 1}, {2, 1, 1, 1}, {0, 2, 3, 1}, {0, 3, 1, 1}, {0, 4, 3, 1}};
  static const Rect k3[] = {{0, 0, 3, 1}, {2, 1, 1, 1}, {0, 2, 3, 1}, {2, 3, 1, 1}, {0, 4, 3, 1}};
  static const Rect k4[] = {{0, 0, 1, 2}, {2, 0, 1, 5}, {0, 2, 2, 1}};
  static const Rect k5[] = {{0, 0, 3, 1}, {0, 1, 1, 1}, {0, 2, 3, 1}, {2, 3, 1, 1}, {0, 4, 3, 1}};
  static const Rect k6[] = {{1, 0, 2, 1}, {0, 1, 1, 1}, {0, 2, 3, 1}, {0, 3, 1, 1}, {2, 3, 1, 1}, {0, 4, 3, 1}};
  static const Rect k7[] = {{0, 0, 3, 1}, {2, 1, 1, 2}, {1, 3, 1, 2}};
  static const Rect k8[] = {{0, 0, 3, 1}, {0, 1, 1, 1}, {2, 1, 1, 1}, {0, 2, 3, 1},
                            {0, 3, 1, 1}, {2, 3, 1, 1}, {0, 4, 3, 1}};
  static const Rect k9[] = {{0, 0, 3, 1}, {0, 1, 1, 1}, {2, 1, 1, 1}, {0, 2, 3, 1}, {2, 3, 1, 1}, {0, 4, 2, 1}};
  static const Rect kE[] = {{0, 0, 3, 1}, {0, 1, 1, 1}, {0, 2, 2, 1}, {0, 3, 1, 1}, {0, 4, 3, 1}};
  static const Rect kX[] = {{0, 1, 1, 1}, {2, 1, 1, 1}, {1, 2, 1, 1}, {0, 3, 1, 1}, {2, 3, 1, 1}};
  static const Rect kColon[] = {{1, 1, 1, 1}, {1, 3, 1, 1}};
  static const Rect kDot[] = {{1, 4, 1, 1}};
  static const Rect kMinus[] = {{0, 2, 3, 1}};
  static const Rect kPlus[] = {{1, 1, 1, 1}, {1, 3, 1, 1}, {0, 2, 3, 1}};
  static const Rect kPercent[] = {{0, 0, 1, 1}, {2, 1, 1, 1}, {1, 2, 1, 1}, {0, 3, 1, 1}, {2, 4, 1, 1}};
// Needs the array itself, not a pointer to it, for sizeof to count the rectangles. It ends in a
// return, so the cases need no break.
#define BT_GLYPH(table) \
  *rects = table;       \
  return static_cast<int>(sizeof(table) / sizeof(table[0]))
  switch (c) {
    case '0': BT_GLYPH(k0);
    case '1': BT_GLYPH(k1);
    case '2': BT_GLYPH(k2);
    case '3': BT_GLYPH(k3);
    case '4': BT_GLYPH(k4);
    case '5': BT_GLYPH(k5);
    case '6': BT_GLYPH(k6);
    case '7': BT_GLYPH(k7);
    case '8': BT_GLYPH(k8);
    case '9': BT_GLYPH(k9);
    case 'e':
    case 'E': BT_GLYPH(kE);
    case 'x': BT_GLYPH(kX);
    case ':': BT_GLYPH(kColon);
    case '.': BT_GLYPH(kDot);
    case '-': BT_GLYPH(kMinus);
    case '+': BT_GLYPH(kPlus);
    case '%': BT_GLYPH(kPercent);
    default:  // any other character is blank
      // `*rects` is left as it was, so a caller has to go by the count.
      return 0;
  }
#undef BT_GLYPH
}

// Adding 0.5 and saturating to the int32 range.
int RoundSaturated(double v) {
  // With the floor below, halves go up on both sides of zero: 2.5 gives 3, -2.5 gives -2.
  const double r = v + 0.5;
  // Written as a negation so that NaN, which fails every comparison, ends here too; converting NaN
  // or an out-of-range double to int is undefined.
  if (!(r > INT_MIN)) return INT_MIN;
  if (r >= INT_MAX) return INT_MAX;
  return static_cast<int>(std::floor(r));
}

// Paints one logical pixel. `x` and `y` are physical samples from the plane's origin, not the
// visible area's, and nothing is checked here: the caller keeps the whole block inside the plane.
void DrawPixel(VideoFrame* frame, int x, int y) {
  uint8_t* row = frame->data(VideoFrame::kYPlane) + size_t(frame->stride(VideoFrame::kYPlane)) * y;
  for (int dy = 0; dy < kScale; ++dy, row += frame->stride(VideoFrame::kYPlane)) {
    for (int dx = 0; dx < kScale; ++dx) {
      uint8_t& v = row[x + dx];
      // Each range moves the sample by at least 16 without wrapping the byte: 0 becomes 32, 32
      // becomes 16, 65 becomes 17 and 255 becomes 207.
      if (v < 32) {
        v = static_cast<uint8_t>(v + 32);
      } else if (v <= 64) {
        v = 16;
      } else {
        v = static_cast<uint8_t>(v - 48);
      }
    }
  }
}

// Draws `line` right-aligned to the visible area, its top at `top`.
void RenderLineOfText(const std::string& line, int top, VideoFrame* frame) {
  const gfx::Rect& visible = frame->visible_rect();
  const int line_width = (static_cast<int>(line.size()) * (kCharacterWidth + kCharacterSpacing) + 1) * kScale;
  // The last glyph ends one logical pixel short of the right edge. For 13 characters in a frame 64
  // wide, the width is 212 and x starts at -144.
  int x = visible.right() - line_width + kScale;
  const int glyph_top = top + kScale;
  for (char c : line) {
    // Characters starting left of the visible area are passed over while x still advances, so a
    // line too long loses its beginning: from -144 in steps of 16, the first one drawn is the
    // tenth, at 0.
    if (x >= visible.x()) {
      const Rect* rects = nullptr;
      const int count = Glyph(c, &rects);
      for (int i = 0; i < count; ++i) {
        for (int ly = 0; ly < rects[i].h; ++ly)
          for (int lx = 0; lx < rects[i].w; ++lx)
            DrawPixel(frame, x + (rects[i].x + lx) * kScale, glyph_top + (rects[i].y + ly) * kScale);
      }
    }
    x += (kCharacterWidth + kCharacterSpacing) * kScale;
  }
}

}  // namespace

void RenderPerformanceMetricsOverlay(int verbosity, int target_bitrate, int frames_ago,
                                     double deadline_utilization, double lossy_utilization, VideoFrame* frame) {
  // DrawPixel writes bytes through the plane's address, so the samples must be mapped and one byte
  // each.
  if (verbosity < 1 || !frame || !frame->IsMappable() ||
      VideoFrame::PlaneHorizontalBitsPerPixel(frame->format(), VideoFrame::kYPlane) != 8) {
    return;
  }
  const gfx::Rect& visible = frame->visible_rect();
  int bottom = visible.bottom();
  if (visible.height() < kLineHeight) return;
  const int64_t us = frame->timestamp().InMicroseconds();
  // Minutes are not folded into hours: 3725 s prints as 62:05. A timestamp of 61230 ms prints as
  // 1:01.23, its hundredths cut off rather than rounded.
  const int64_t total_seconds = us / 1000000;
  RenderLineOfText(base::StringPrintf("%dx%d %d:%02d.%02d", visible.width(), visible.height(),
                                      static_cast<int>(total_seconds / 60), static_cast<int>(total_seconds % 60),
                                      static_cast<int>((us / 10000) % 100)),
                   bottom - kLineHeight, frame);
  if (visible.height() < 2 * kLineHeight || verbosity < 2) return;
  base::TimeTicks begin, end;
  // Stays 0 unless both capture times are present.
  int capture_ms = 0;
  if (frame->metadata()->GetTimeTicks(VideoFrameMetadata::CAPTURE_BEGIN_TIME, &begin) &&
      frame->metadata()->GetTimeTicks(VideoFrameMetadata::CAPTURE_END_TIME, &end)) {
    capture_ms = RoundSaturated((end - begin).InMillisecondsF());
  }
  base::TimeDelta duration;
  int duration_tenths = 0;
  if (frame->metadata()->GetTimeDelta(VideoFrameMetadata::FRAME_DURATION, &duration)) {
    // Rounded once, as whole tenths, so that a carry reaches the milliseconds: 33.96 ms becomes
    // 340 and prints as 34.0.
    duration_tenths = RoundSaturated(duration.InMillisecondsF() * 10);
  }
  // The minimum widths pad with blanks, which keeps the fields in place as values gain or lose
  // digits.
  RenderLineOfText(base::StringPrintf("%3.1d %3.1d.%01d %4.1d", capture_ms, duration_tenths / 10,
                                      duration_tenths % 10, target_bitrate / 1000),
                   bottom - 2 * kLineHeight, frame);
  if (visible.height() < 3 * kLineHeight || verbosity < 3) return;
  RenderLineOfText(base::StringPrintf("%d %3.1d%% %3.1d%%", frames_ago, RoundSaturated(deadline_utilization * 100),
                                      RoundSaturated(lossy_utilization * 100)),
                   bottom - 3 * kLineHeight, frame);
}

void MaybeRenderPerformanceMetricsOverlay(int target_bitrate, int frames_ago, double deadline_utilization,
                                          double lossy_utilization, VideoFrame* frame) {
  if (!VLOG_IS_ON(1)) return;
  // Levels above 3 count as 3, since there is no fourth line.
  const int verbosity = VLOG_IS_ON(3) ? 3 : VLOG_IS_ON(2) ? 2 : 1;
  RenderPerformanceMetricsOverlay(verbosity, target_bitrate, frames_ago, deadline_utilization, lossy_utilization,
                                  frame);
}

}  // namespace cast
}  // namespace media
