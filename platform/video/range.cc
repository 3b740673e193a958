/*
 * Turns full-range samples into video range through two lookup tables built on first use, and
 * copies planes unchanged. Both copies return false, before writing anything, when a plane is
 * invalid or the shapes differ.
 */
#include "platform/video/range.h"

#include <array>
#include <cstring>

namespace platform::video {
namespace {

struct Tables {
  std::array<uint8_t, 256> luma;
  std::array<uint8_t, 256> chroma;
  Tables() {
    for (int v = 0; v < 256; ++v) {
      luma[static_cast<size_t>(v)] = static_cast<uint8_t>(16 + (v * 219 + 127) / 255);
      // The 128 * 255 offset keeps the numerator positive, so adding 127 rounds to nearest: 0
      // gives 4095 / 255 = 16.
      int c = 128 * 255 + (v - 128) * 224;
      chroma[static_cast<size_t>(v)] = static_cast<uint8_t>((c + 127) / 255);
    }
  }
};

const Tables& RangeTables() {
  static const Tables tables;
  return tables;
}

bool SameShape(const Plane& a, const Plane& b) {
  return a.valid() && b.valid() && a.width == b.width && a.height == b.height &&
         a.bytesPerElement == b.bytesPerElement;
}

}  // namespace

bool CopyFullToVideoRange(const Plane& src, const Plane& dst, bool chroma) {
  if (!SameShape(src, dst)) return false;
  const auto& table = chroma ? RangeTables().chroma : RangeTables().luma;
  // Counts bytes: Cb and Cr go through the same table.
  const int n = src.width * src.bytesPerElement;
  for (int y = 0; y < src.height; ++y) {
    const uint8_t* in = src.row(y);
    uint8_t* out = dst.row(y);
    for (int i = 0; i < n; ++i) out[i] = table[in[i]];
  }
  return true;
}

bool CopyPlane(const Plane& src, const Plane& dst) {
  if (!SameShape(src, dst)) return false;
  const size_t n = static_cast<size_t>(src.width) * static_cast<size_t>(src.bytesPerElement);
  // Row by row because the planes may differ in rowBytes.
  for (int y = 0; y < src.height; ++y) std::memcpy(dst.row(y), src.row(y), n);
  return true;
}

}  // namespace platform::video
