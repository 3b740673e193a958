#ifndef PLATFORM_VIDEO_TESTING_TESTING_IMAGES_H_
#define PLATFORM_VIDEO_TESTING_TESTING_IMAGES_H_

#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/video/plane.h"

namespace platform::video::testing {

// Owns the memory of one plane (rows padded to a multiple of 64 bytes).
struct OwnedPlane {
  std::vector<uint8_t> bytes;
  Plane plane;
  OwnedPlane(int width, int height, int bytesPerElement = 1) {
    ptrdiff_t row = ((width * bytesPerElement + 63) / 64) * 64;
    bytes.assign(static_cast<size_t>(row * height), 0);
    plane = {bytes.data(), width, height, row, bytesPerElement};
  }
  uint8_t at(int x, int y, int c = 0) const {
    return plane.row(y)[x * plane.bytesPerElement + c];
  }
  void set(int x, int y, uint8_t v, int c = 0) { plane.row(y)[x * plane.bytesPerElement + c] = v; }
};

struct OwnedNV12 {
  OwnedPlane y;
  OwnedPlane uv;
  NV12Image image;
  OwnedNV12(int width, int height)
      : y(width, height), uv((width + 1) / 2, (height + 1) / 2, 2), image{y.plane, uv.plane} {}
};

// A picture with detail at several scales: smooth gradients, rings and a
// fine checker band, so that resamplers have something to disagree about.
inline void PaintTestPattern(Plane& p) {
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      double fx = static_cast<double>(x) / p.width;
      double fy = static_cast<double>(y) / p.height;
      double r = std::hypot(fx - 0.5, fy - 0.5);
      double v = 128 + 60 * std::sin(r * 40) + 40 * (fx - 0.5) + 30 * std::cos(fy * 9);
      if (y % 200 < 20) v = ((x / 8 + y / 8) % 2) ? 220 : 35;
      for (int c = 0; c < p.bytesPerElement; ++c) {
        p.row(y)[x * p.bytesPerElement + c] =
            static_cast<uint8_t>(std::lround(std::fmin(255, std::fmax(0, v + 20 * c))));
      }
    }
  }
}

// Peak signal-to-noise ratio in dB between equal-sized planes (99 when equal).
inline double PSNR(const Plane& a, const Plane& b) {
  double se = 0;
  int64_t n = 0;
  for (int y = 0; y < a.height; ++y) {
    for (int i = 0; i < a.width * a.bytesPerElement; ++i) {
      double d = static_cast<double>(a.row(y)[i]) - b.row(y)[i];
      se += d * d;
      ++n;
    }
  }
  if (se == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / (se / static_cast<double>(n)));
}

}  // namespace platform::video::testing

#endif  // PLATFORM_VIDEO_TESTING_TESTING_IMAGES_H_
