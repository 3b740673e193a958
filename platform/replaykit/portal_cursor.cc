/*
 * Keeps the latest pointer image and position from a stream's metadata and blends them into
 * finished pictures. Update converts the image to YUV once, when it arrives, so DrawInto only has
 * to mix bytes for each frame. Position and image arrive separately, so a buffer without an image
 * moves the one already held.
 */
#include "platform/replaykit/portal_cursor.h"

#include <spa/buffer/meta.h>
#include <spa/param/video/raw.h>

#include <algorithm>
#include <cmath>

namespace platform::replaykit {
namespace {

// Byte positions of red, green, blue and alpha in a 4-byte pixel.
struct Order {
  int r, g, b, a;
};
bool OrderOf(uint32_t format, Order* o) {
  switch (format) {
    case SPA_VIDEO_FORMAT_RGBA: *o = {0, 1, 2, 3}; return true;
    case SPA_VIDEO_FORMAT_BGRA: *o = {2, 1, 0, 3}; return true;
    case SPA_VIDEO_FORMAT_ARGB: *o = {1, 2, 3, 0}; return true;
    case SPA_VIDEO_FORMAT_ABGR: *o = {3, 2, 1, 0}; return true;
    default: return false;
  }
}

uint8_t Clamp(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

size_t CursorMetaSize(int w, int h) {
  return sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + static_cast<size_t>(w) * h * 4;
}

void Cursor::Update(const void* meta, size_t size) {
  if (meta == nullptr || size < sizeof(spa_meta_cursor)) return;
  const auto* c = static_cast<const spa_meta_cursor*>(meta);
  if (c->id == SPA_ID_INVALID) {
    visible_ = false;
    return;
  }
  if (c->bitmap_offset >= sizeof(spa_meta_cursor) &&
      c->bitmap_offset <= size - sizeof(spa_meta_bitmap)) {
    const auto* bitmap = reinterpret_cast<const spa_meta_bitmap*>(
        static_cast<const uint8_t*>(meta) + c->bitmap_offset);
    const uint64_t w = bitmap->size.width, h = bitmap->size.height;
    // A stride of 0 is read as rows packed without padding.
    const uint64_t stride = bitmap->stride != 0 ? static_cast<uint64_t>(bitmap->stride) : w * 4;
    Order o{};
    if (w > 0 && h > 0 && w <= 1024 && h <= 1024 && stride >= w * 4 && OrderOf(bitmap->format, &o) &&
        uint64_t{c->bitmap_offset} + bitmap->offset + stride * (h - 1) + w * 4 <= size) {
      const uint8_t* pixels = reinterpret_cast<const uint8_t*>(bitmap) + bitmap->offset;
      width_ = static_cast<int>(w);
      height_ = static_cast<int>(h);
      yuva_.resize(w * h * 4);
      for (uint64_t y = 0; y < h; ++y) {
        for (uint64_t x = 0; x < w; ++x) {
          const uint8_t* p = pixels + y * stride + x * 4;
          const double r = p[o.r], g = p[o.g], b = p[o.b];
          const double luma = 0.2126 * r + 0.7152 * g + 0.0722 * b;
          uint8_t* out = &yuva_[(y * w + x) * 4];
          // BT.709 at full range. Pure red (255, 0, 0) gives Y 54 and U 99, while V comes to
          // 255.5, which would round to 256 and wrap to 0 without the clamp.
          out[0] = Clamp(luma);
          out[1] = Clamp((b - luma) / 1.8556 + 128);
          out[2] = Clamp((r - luma) / 1.5748 + 128);
          out[3] = p[o.a];
        }
      }
      hot_x_ = c->hotspot.x;
      hot_y_ = c->hotspot.y;
    }
  }
  // A position that comes before the first accepted image shows nothing.
  visible_ = width_ > 0;
  // The position is that of the hotspot, so the corner can be negative: position 2 with hotspot 4
  // gives -2, and DrawInto then starts at the image's column 2.
  x_ = c->position.x - hot_x_;
  y_ = c->position.y - hot_y_;
}

void Cursor::DrawInto(PixelBuffer& picture) const {
  if (!visible_) return;
  const int pw = picture.width(), ph = picture.height();
  const int x0 = std::max(0, x_), y0 = std::max(0, y_);
  const int x1 = std::min(pw, x_ + width_), y1 = std::min(ph, y_ + height_);
  if (x0 >= x1 || y0 >= y1) return;
  uint8_t* luma = picture.planeBaseAddress(0);
  uint8_t* chroma = picture.planeBaseAddress(1);
  const size_t luma_stride = picture.planeBytesPerRow(0);
  const size_t chroma_stride = picture.planeBytesPerRow(1);
  auto blend = [](uint8_t under, uint8_t over, int alpha) {
    // Adding 127 rounds to the nearest value: 255 over 0 at alpha 128 gives 32767 / 255, so 128.
    // Alpha 0 leaves the picture's byte unchanged.
    return static_cast<uint8_t>((over * alpha + under * (255 - alpha) + 127) / 255);
  };
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const uint8_t* c = &yuva_[(static_cast<size_t>(y - y_) * width_ + (x - x_)) * 4];
      uint8_t& l = luma[static_cast<size_t>(y) * luma_stride + x];
      l = blend(l, c[0], c[3]);
      // Each chroma sample covers 2 × 2 pixels: its top-left one sets it.
      if ((x & 1) == 0 && (y & 1) == 0) {
        // U and V alternate within a row of half height, so the pixel at x 6, y 4 uses row 2,
        // bytes 6 and 7.
        uint8_t* uv = &chroma[static_cast<size_t>(y / 2) * chroma_stride + (x & ~1)];
        uv[0] = blend(uv[0], c[1], c[3]);
        uv[1] = blend(uv[1], c[2], c[3]);
      }
    }
  }
}

}  // namespace platform::replaykit
