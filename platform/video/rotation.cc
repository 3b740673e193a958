#include "platform/video/rotation.h"

#include <algorithm>
#include <cstring>

namespace platform::video {
namespace {

constexpr int kTile = 64;

template <typename T>
void Rotate(const Plane& src, const Plane& dst, Rotation rotation) {
  const int w = src.width;
  const int h = src.height;
  for (int ty = 0; ty < h; ty += kTile) {
    for (int tx = 0; tx < w; tx += kTile) {
      const int ey = std::min(h, ty + kTile);
      const int ex = std::min(w, tx + kTile);
      for (int y = ty; y < ey; ++y) {
        const T* in = reinterpret_cast<const T*>(src.row(y));
        for (int x = tx; x < ex; ++x) {
          int dx = 0;
          int dy = 0;
          switch (rotation) {
            case Rotation::k90Clockwise:
              dx = h - 1 - y;
              dy = x;
              break;
            case Rotation::k90CounterClockwise:
              dx = y;
              dy = w - 1 - x;
              break;
            case Rotation::k180:
              dx = w - 1 - x;
              dy = h - 1 - y;
              break;
          }
          std::memcpy(dst.row(dy) + static_cast<ptrdiff_t>(dx) * sizeof(T), &in[x], sizeof(T));
        }
      }
    }
  }
}

}  // namespace

bool RotatePlane(const Plane& src, const Plane& dst, Rotation rotation) {
  if (!src.valid() || !dst.valid() || src.bytesPerElement != dst.bytesPerElement) return false;
  const bool quarter = rotation != Rotation::k180;
  const int want_w = quarter ? src.height : src.width;
  const int want_h = quarter ? src.width : src.height;
  if (dst.width != want_w || dst.height != want_h) return false;
  if (src.bytesPerElement == 1) {
    Rotate<uint8_t>(src, dst, rotation);
  } else {
    Rotate<uint16_t>(src, dst, rotation);
  }
  return true;
}

bool RotateNV12(const NV12Image& src, const NV12Image& dst, Rotation rotation) {
  return RotatePlane(src.y, dst.y, rotation) && RotatePlane(src.uv, dst.uv, rotation);
}

}  // namespace platform::video
