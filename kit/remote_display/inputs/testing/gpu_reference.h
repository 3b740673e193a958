#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/media/pixel_buffer.h"

// A test picture for the GPU inputs (RGBA, top row first) and the CPU
// reference of their BT.709 conversion: full-range luma per pixel, chroma
// from the mean of each 2×2 block, both rounded as unorm bytes are.
struct GpuTestPicture {
  int width, height;
  std::vector<uint8_t> rgba;

  GpuTestPicture(int w, int h) : width(w), height(h), rgba(size_t(w) * h * 4) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
        p[0] = uint8_t(x * 255 / (w - 1));                   // red: left to right
        p[1] = uint8_t(y * 255 / (h - 1));                   // green: top to bottom
        p[2] = uint8_t(((x / 32 + y / 32) % 2) ? 200 : 40);  // blue: checks
        p[3] = 255;
      }
    }
  }
  const uint8_t* at(int x, int y) const { return &rgba[(size_t(y) * width + x) * 4]; }
  // Rows bottom first, as OpenGL textures hold a picture.
  std::vector<uint8_t> bottomUp() const {
    std::vector<uint8_t> out(rgba.size());
    for (int y = 0; y < height; ++y) {
      std::copy_n(&rgba[size_t(height - 1 - y) * width * 4], width * 4, &out[size_t(y) * width * 4]);
    }
    return out;
  }

  static uint8_t Unorm(double v) { return uint8_t(std::clamp(std::lround(v * 255.0), 0L, 255L)); }
  uint8_t luma(int x, int y) const {
    const uint8_t* p = at(x, y);
    return Unorm((0.212599993 * p[0] + 0.715200006 * p[1] + 0.0722000003 * p[2]) / 255.0);
  }
  // The reference luma plane, rows top first.
  std::vector<uint8_t> lumaPlane() const {
    std::vector<uint8_t> out(size_t(width) * height);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) out[size_t(y) * width + x] = luma(x, y);
    }
    return out;
  }
  // The largest difference of a converted bi-planar buffer from the
  // reference, over both planes.
  int worstDifference(const platform::PixelBuffer& out) const {
    int worst = 0;
    for (int y = 0; y < height; ++y) {
      const uint8_t* row = out.planeBaseAddress(0) + y * out.planeBytesPerRow(0);
      for (int x = 0; x < width; ++x) worst = std::max(worst, std::abs(row[x] - luma(x, y)));
    }
    for (int cy = 0; cy < out.planeHeight(1); ++cy) {
      const uint8_t* row = out.planeBaseAddress(1) + cy * out.planeBytesPerRow(1);
      for (int cx = 0; cx < out.planeWidth(1); ++cx) {
        auto [cb, cr] = chroma(cx, cy);
        worst = std::max({worst, std::abs(row[2 * cx] - cb), std::abs(row[2 * cx + 1] - cr)});
      }
    }
    return worst;
  }
  // {Cb, Cr} of the block whose top-left pixel is (2cx, 2cy).
  std::pair<uint8_t, uint8_t> chroma(int cx, int cy) const {
    double r = 0, g = 0, b = 0;
    for (int d = 0; d < 4; ++d) {
      const uint8_t* p = at(std::min(2 * cx + d % 2, width - 1), std::min(2 * cy + d / 2, height - 1));
      r += p[0] / 1020.0, g += p[1] / 1020.0, b += p[2] / 1020.0;
    }
    return {Unorm(-0.114572108 * r - 0.385427892 * g + 0.5 * b + 0.5),
            Unorm(0.5 * r - 0.454152912 * g - 0.0458470918 * b + 0.5)};
  }
};
