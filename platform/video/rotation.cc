#include "platform/video/rotation.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace platform::video {
namespace {

// Element by element, for whatever the blocks below leave: src rows
// [y0, y1) × columns [x0, x1).
template <typename T>
void RotateElements(const Plane& src, const Plane& dst, Rotation rotation, int x0, int x1, int y0,
                    int y1) {
  const int w = src.width;
  const int h = src.height;
  for (int y = y0; y < y1; ++y) {
    const uint8_t* in = src.row(y);
    switch (rotation) {
      case Rotation::k90Clockwise:
        for (int x = x0; x < x1; ++x) {
          std::memcpy(dst.row(x) + static_cast<ptrdiff_t>(h - 1 - y) * sizeof(T), in + x * sizeof(T),
                      sizeof(T));
        }
        break;
      case Rotation::k90CounterClockwise:
        for (int x = x0; x < x1; ++x) {
          std::memcpy(dst.row(w - 1 - x) + static_cast<ptrdiff_t>(y) * sizeof(T),
                      in + x * sizeof(T), sizeof(T));
        }
        break;
      case Rotation::k180: {
        uint8_t* out = dst.row(h - 1 - y);
        for (int x = x0; x < x1; ++x) {
          std::memcpy(out + static_cast<ptrdiff_t>(w - 1 - x) * sizeof(T), in + x * sizeof(T),
                      sizeof(T));
        }
        break;
      }
    }
  }
}

#if defined(__x86_64__)

constexpr int kTile = 64;

// Square blocks of one register's width turned a quarter, their columns
// becoming rows: 16 × 16 bytes (luma) or 8 × 8 Cb,Cr pairs. The transposes
// are unpacks, four rounds for bytes, three for pairs. Clockwise reads the
// rows bottom-up, which reverses each column; counter-clockwise writes the
// columns bottom-up. Blocks are walked in tiles of 64 elements so both
// planes stay in cache.
template <int kElement>
void QuarterBlocks(const Plane& src, const Plane& dst, Rotation rotation, int* done_w,
                   int* done_h) {
  constexpr int kRows = 16 / kElement;  // elements in 16 bytes; rows in a block
  const int w = src.width;
  const int h = src.height;
  const int bw = w / kRows * kRows;
  const int bh = h / kRows * kRows;
  *done_w = bw;
  *done_h = bh;
  const bool clockwise = rotation == Rotation::k90Clockwise;
  for (int ty = 0; ty < bh; ty += kTile) {
    for (int tx = 0; tx < bw; tx += kTile) {
      const int ey = std::min(bh, ty + kTile);
      const int ex = std::min(bw, tx + kTile);
      for (int y = ty; y < ey; y += kRows) {
        for (int x = tx; x < ex; x += kRows) {
          __m128i r[16];
          for (int i = 0; i < kRows; ++i) {
            const int row = clockwise ? y + kRows - 1 - i : y + i;
            r[i] = _mm_loadu_si128(
                reinterpret_cast<const __m128i*>(src.row(row) + static_cast<ptrdiff_t>(x) * kElement));
          }
          __m128i c[16];
          if constexpr (kElement == 1) {
            __m128i a[16], b[16];
            for (int i = 0; i < 8; ++i) {
              a[i] = _mm_unpacklo_epi8(r[2 * i], r[2 * i + 1]);
              a[i + 8] = _mm_unpackhi_epi8(r[2 * i], r[2 * i + 1]);
            }
            for (int i = 0; i < 8; ++i) {
              b[i] = _mm_unpacklo_epi16(a[2 * i], a[2 * i + 1]);
              b[i + 8] = _mm_unpackhi_epi16(a[2 * i], a[2 * i + 1]);
            }
            for (int i = 0; i < 8; ++i) {
              a[i] = _mm_unpacklo_epi32(b[2 * i], b[2 * i + 1]);
              a[i + 8] = _mm_unpackhi_epi32(b[2 * i], b[2 * i + 1]);
            }
            for (int i = 0; i < 8; ++i) {
              b[i] = _mm_unpacklo_epi64(a[2 * i], a[2 * i + 1]);
              b[i + 8] = _mm_unpackhi_epi64(a[2 * i], a[2 * i + 1]);
            }
            // After four rounds column j sits at b[k], k being j's four
            // bits reversed.
            for (int j = 0; j < 16; ++j) {
              const int k = ((j & 1) << 3) | ((j & 2) << 1) | ((j & 4) >> 1) | ((j & 8) >> 3);
              c[j] = b[k];
            }
          } else {
            __m128i a[8], b[8];
            for (int i = 0; i < 4; ++i) {
              a[i] = _mm_unpacklo_epi16(r[2 * i], r[2 * i + 1]);
              a[i + 4] = _mm_unpackhi_epi16(r[2 * i], r[2 * i + 1]);
            }
            for (int i = 0; i < 4; ++i) {
              b[i] = _mm_unpacklo_epi32(a[2 * i], a[2 * i + 1]);
              b[i + 4] = _mm_unpackhi_epi32(a[2 * i], a[2 * i + 1]);
            }
            for (int i = 0; i < 4; ++i) {
              a[i] = _mm_unpacklo_epi64(b[2 * i], b[2 * i + 1]);
              a[i + 4] = _mm_unpackhi_epi64(b[2 * i], b[2 * i + 1]);
            }
            for (int j = 0; j < 8; ++j) {
              const int k = ((j & 1) << 2) | (j & 2) | ((j & 4) >> 2);
              c[j] = a[k];
            }
          }
          for (int j = 0; j < kRows; ++j) {
            // Column x + j of the block, its elements from rows y.. (or
            // bottom-up when clockwise).
            uint8_t* out = clockwise
                               ? dst.row(x + j) + static_cast<ptrdiff_t>(h - y - kRows) * kElement
                               : dst.row(w - 1 - x - j) + static_cast<ptrdiff_t>(y) * kElement;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), c[j]);
          }
        }
      }
    }
  }
}

#endif  // __x86_64__

template <typename T>
void Rotate(const Plane& src, const Plane& dst, Rotation rotation) {
  const int w = src.width;
  const int h = src.height;
  int bw = 0;
  int bh = 0;
#if defined(__x86_64__)
  if (rotation != Rotation::k180) QuarterBlocks<sizeof(T)>(src, dst, rotation, &bw, &bh);
#endif
  // What the blocks left: the right columns of the block rows, then the
  // bottom rows (all of it for a half turn, row by row).
  if (bw < w) RotateElements<T>(src, dst, rotation, bw, w, 0, bh);
  RotateElements<T>(src, dst, rotation, 0, w, bh, h);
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
