// A moving test picture for encoder tests and benchmarks: diagonal bands
// and a square that move a few pixels per frame, over smooth chroma, so the
// encoder has both motion and flat areas to code.
#ifndef MEDIA_CAST_TEST_SYNTHETIC_VIDEO_H_
#define MEDIA_CAST_TEST_SYNTHETIC_VIDEO_H_

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/media/pixel_buffer.h"

namespace media {
namespace cast {
namespace test {

// Fills an NV12 (or I420) buffer with frame `t` of the pattern.
inline void FillMovingPattern(platform::PixelBuffer* buffer, int t) {
  const int w = buffer->width(), h = buffer->height();
  uint8_t* y = buffer->planeBaseAddress(0);
  const size_t ys = buffer->planeBytesPerRow(0);
  const int sq = h / 4, sx = (t * 4) % (w - sq > 0 ? w - sq : 1), sy = h / 3;
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      uint8_t v = static_cast<uint8_t>(16 + ((c + r + 3 * t) / 8 % 2) * 80 + (c * 64 / w));
      if (c >= sx && c < sx + sq && r >= sy && r < sy + sq) v = 220;
      y[r * ys + c] = v;
    }
  }
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  if (buffer->planeCount() == 2) {
    uint8_t* uv = buffer->planeBaseAddress(1);
    const size_t uvs = buffer->planeBytesPerRow(1);
    for (int r = 0; r < ch; ++r)
      for (int c = 0; c < cw; ++c) {
        uv[r * uvs + 2 * c] = static_cast<uint8_t>(128 + (c * 60 / cw) - 30);
        uv[r * uvs + 2 * c + 1] = static_cast<uint8_t>(128 + (r * 60 / ch) - 30);
      }
  } else {
    for (int p = 1; p <= 2; ++p) {
      uint8_t* plane = buffer->planeBaseAddress(p);
      const size_t s = buffer->planeBytesPerRow(p);
      for (int r = 0; r < ch; ++r)
        for (int c = 0; c < cw; ++c)
          plane[r * s + c] = static_cast<uint8_t>(128 + (p == 1 ? c * 60 / cw : r * 60 / ch) - 30);
    }
  }
}

// Appends the buffer as tightly packed NV12 to `file`, the raw reference
// that ffmpeg compares the decoded stream against.
inline void AppendNv12(const platform::PixelBuffer& buffer, FILE* file) {
  const int w = buffer.width(), h = buffer.height();
  for (int r = 0; r < h; ++r) fwrite(buffer.planeBaseAddress(0) + r * buffer.planeBytesPerRow(0), 1, w, file);
  for (int r = 0; r < (h + 1) / 2; ++r)
    fwrite(buffer.planeBaseAddress(1) + r * buffer.planeBytesPerRow(1), 1, 2 * ((w + 1) / 2), file);
}

}  // namespace test
}  // namespace cast
}  // namespace media

#endif  // MEDIA_CAST_TEST_SYNTHETIC_VIDEO_H_
