/*
 * Computes resampled and turned planes with plain scalar loops, as a yardstick for faster code.
 * ResamplingFilter turns a kernel, scale and shift into integer weights for each output position,
 * and keeps them until the lengths or the shift change. Its horizontal pass feeds those weights to
 * the row functions one source row at a time, while its vertical pass sums whole source rows into
 * an accumulator. Weights are in units of 1/16384 and add up to 16384, which Clamp255 divides out
 * again. RotatePlane stands apart and shares no state with the filter.
 */
#ifndef PLATFORM_VIDEO_TESTING_RESAMPLER_REFERENCE_H_
#define PLATFORM_VIDEO_TESTING_RESAMPLER_REFERENCE_H_

// The resampler's passes (and the turn) as they were before the vector
// kernels: plain loops over per-pixel taps. Kept for the tests, which hold
// the fast passes to these results byte for byte, and for the benchmark's
// "before" side. Not for the product.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/video/plane.h"
#include "platform/video/resampler.h"
#include "platform/video/rotation.h"

namespace platform::video::reference {

// The loops below were built for the baseline and for AVX2 by GCC; clang
// builds (sanitizers) get the baseline only.
#if defined(__SANITIZE_THREAD__) || defined(__clang__)
#define BT_REFERENCE_CLONES
#else
// GCC compiles each marked function twice and picks the AVX2 or the baseline body by the processor
// it runs on. The arithmetic is integer, so both give the same bytes.
#define BT_REFERENCE_CLONES __attribute__((target_clones("avx2", "default")))
#endif

// Adding half of 16384 before the shift rounds to nearest: 200 × 16384 + 8192 shifts down to 200.
// Negative weights can push a sum below 0 or above 255, hence the clamp.
inline uint8_t Clamp255(int32_t v) {
  v = (v + (1 << 13)) >> 14;
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// N above 0 fixes the number of taps at compile time, and 0 takes it from count[x]. A fixed N
// reads N samples for each covered pixel whatever its count says, so it needs windows padded to
// that length and lying inside the row.
template <int N>
BT_REFERENCE_CLONES void HorizontalRow1(const uint8_t* in, uint8_t* out, int width,
                                        const int32_t* first, const int32_t* count,
                                        const int16_t* weights, int stride, uint8_t bg) {
  for (int x = 0; x < width; ++x) {
    const int n = N > 0 ? N : count[x];
    // The count is tested even when N is fixed, because zero marks an output pixel outside the
    // source, which gets the background.
    if (count[x] == 0) {
      out[x] = bg;
      continue;
    }
    const uint8_t* p = in + first[x];
    const int16_t* w = weights + static_cast<ptrdiff_t>(x) * stride;
    int32_t acc = 0;
    for (int k = 0; k < n; ++k) acc += w[k] * p[k];
    out[x] = Clamp255(acc);
  }
}

// The same sum for interleaved pairs: both bytes of an element share one set of weights but have
// their own accumulators.
BT_REFERENCE_CLONES inline void HorizontalRow2(const uint8_t* in, uint8_t* out, int width,
                                               const int32_t* first, const int32_t* count,
                                               const int16_t* weights, int stride,
                                               const uint8_t* bg) {
  for (int x = 0; x < width; ++x) {
    const int n = count[x];
    if (n == 0) {
      out[2 * x] = bg[0];
      out[2 * x + 1] = bg[1];
      continue;
    }
    // first counts elements, so it is doubled to reach the byte offset.
    const uint8_t* p = in + 2 * first[x];
    const int16_t* w = weights + static_cast<ptrdiff_t>(x) * stride;
    int32_t a0 = 0;
    int32_t a1 = 0;
    for (int k = 0; k < n; ++k) {
      a0 += w[k] * p[2 * k];
      a1 += w[k] * p[2 * k + 1];
    }
    out[2 * x] = Clamp255(a0);
    out[2 * x + 1] = Clamp255(a1);
  }
}

// Blends n source rows into one output row. The caller supplies sum as scratch space of at least
// `elements` entries, and its old contents are cleared here.
BT_REFERENCE_CLONES inline void VerticalRows(const uint8_t* const* rows, const int16_t* w,
                                             int n, int32_t* sum, uint8_t* out, int elements) {
  for (int i = 0; i < elements; ++i) sum[i] = 0;
  int k = 0;
  // Rows are taken two at a time, which halves the number of passes over sum.
  for (; k + 1 < n; k += 2) {
    const uint8_t* a = rows[k];
    const uint8_t* b = rows[k + 1];
    const int32_t wa = w[k];
    const int32_t wb = w[k + 1];
    for (int i = 0; i < elements; ++i) sum[i] += wa * a[i] + wb * b[i];
  }
  // An odd n leaves one row over: with n = 5 the loop above handles rows 0 to 3 and this handles
  // row 4.
  if (k < n) {
    const uint8_t* a = rows[k];
    const int32_t wa = w[k];
    for (int i = 0; i < elements; ++i) sum[i] += wa * a[i];
  }
  for (int i = 0; i < elements; ++i) out[i] = Clamp255(sum[i]);
}

#undef BT_REFERENCE_CLONES

// Resamples along one axis per call, with one cached weight table for each axis. Calls overwrite
// the tables and scratch rows, so threads must not use one object at the same time without a lock.
class ResamplingFilter {
 public:
  // A zero, negative, infinite or NaN scale becomes 1.0, because TapsFor divides by it.
  ResamplingFilter(ResamplingKernel kernel, double scale)
      : kernel_(kernel), scale_(scale > 0 && std::isfinite(scale) ? scale : 1.0) {}

  // Heights must agree because each row is filtered on its own, while widths may differ. Returns
  // false before writing anything when the planes do not fit.
  bool shearHorizontal(const Plane& src, const Plane& dst, double translate,
                       const uint8_t background[2]) {
    if (!src.valid() || !dst.valid() || src.height != dst.height ||
        src.bytesPerElement != dst.bytesPerElement) {
      return false;
    }
    const Taps& taps = TapsFor(horizontal_, src.width, dst.width, translate, true);
    for (int y = 0; y < src.height; ++y) {
      if (src.bytesPerElement == 1) {
        auto row = &HorizontalRow1<0>;
        // The same condition under which TapsFor pads its windows to the full stride. On a
        // narrower source the counts are shorter, and a fixed-length loop would read past the row,
        // so the variable-length one stays.
        if (src.width >= taps.stride) {
          switch (taps.stride) {
            case 8: row = &HorizontalRow1<8>; break;
            case 16: row = &HorizontalRow1<16>; break;
            case 24: row = &HorizontalRow1<24>; break;
            case 32: row = &HorizontalRow1<32>; break;
            case 40: row = &HorizontalRow1<40>; break;
            case 48: row = &HorizontalRow1<48>; break;
            default: break;
          }
        }
        row(src.row(y), dst.row(y), dst.width, taps.first.data(), taps.count.data(),
            taps.weights.data(), taps.stride, background[0]);
      } else {
        HorizontalRow2(src.row(y), dst.row(y), dst.width, taps.first.data(), taps.count.data(),
                       taps.weights.data(), taps.stride, background);
      }
    }
    return true;
  }

  bool shearVertical(const Plane& src, const Plane& dst, double translate,
                     const uint8_t background[2]) {
    if (!src.valid() || !dst.valid() || src.width != dst.width ||
        src.bytesPerElement != dst.bytesPerElement) {
      return false;
    }
    // No padding here: each tap costs a pass over a whole row, so zero-weight taps would only add
    // work.
    const Taps& taps = TapsFor(vertical_, src.height, dst.height, translate, false);
    const int row_elements = src.width * src.bytesPerElement;
    row_sum_.resize(static_cast<size_t>(row_elements));
    // A one-row view with the destination's width and element size, pointed at each uncovered row
    // in turn so that FillPlane paints just that row.
    Plane background_row = dst;
    background_row.height = 1;
    for (int y = 0; y < dst.height; ++y) {
      uint8_t* out = dst.row(y);
      const int n = taps.count[static_cast<size_t>(y)];
      if (n == 0) {
        background_row.data = out;
        FillPlane(background_row, background);
        continue;
      }
      const int first = taps.first[static_cast<size_t>(y)];
      const int16_t* w = &taps.weights[static_cast<size_t>(y) * static_cast<size_t>(taps.stride)];
      rows_.resize(static_cast<size_t>(n));
      // TapsFor keeps first and first + n - 1 within the source, so these row numbers are valid.
      for (int k = 0; k < n; ++k) rows_[static_cast<size_t>(k)] = src.row(first + k);
      VerticalRows(rows_.data(), w, n, row_sum_.data(), out, row_elements);
    }
    return true;
  }

  // Bytes held for taps and sums.
  size_t scratchBytes() const {
    // Capacities are counted rather than sizes, since vectors keep their memory when they shrink.
    size_t n = row_sum_.capacity() * sizeof(int32_t) + rows_.capacity() * sizeof(void*);
    for (const Taps* t : {&horizontal_, &vertical_}) {
      n += (t->first.capacity() + t->count.capacity()) * sizeof(int32_t) +
           t->weights.capacity() * sizeof(int16_t);
    }
    return n;
  }

 private:
  // Weights for one axis. Output position x uses count[x] source samples from first[x] on, with
  // weights starting at x × stride; a count of 0 means background. The lengths and translate are
  // the cache key, and the -1 defaults make the first lookup miss.
  struct Taps {
    std::vector<int32_t> first;
    std::vector<int32_t> count;
    std::vector<int16_t> weights;
    int stride = 0;
    int src_length = -1;
    int dst_length = -1;
    double translate = 0;
  };

  // Returns the cached table, or rebuilds it in place when the key differs. Kernel and scale are
  // not part of the key because they stay as constructed. The reference shows new contents after
  // the next rebuild of the same cache.
  const Taps& TapsFor(Taps& cache, int src_length, int dst_length, double translate,
                      bool pad) const {
    constexpr int kOne = 1 << 14;
    if (cache.src_length == src_length && cache.dst_length == dst_length &&
        cache.translate == translate) {
      return cache;
    }
    // Shrinking stretches the kernel to cover all source pixels that merge into one: a scale of
    // 0.5 doubles the radius. Enlarging keeps the radius as it is.
    const double widen = std::max(1.0, 1.0 / scale_);
    const double radius = KernelRadius(kernel_) * widen;
    // Room for the widest window plus two, rounded up to a multiple of 8: radius 3 gives 8, radius
    // 6 gives 16.
    const int stride = (static_cast<int>(std::ceil(2 * radius)) + 2 + 7) & ~7;
    cache.stride = stride;
    cache.first.assign(static_cast<size_t>(dst_length), 0);
    cache.count.assign(static_cast<size_t>(dst_length), 0);
    cache.weights.assign(static_cast<size_t>(dst_length) * static_cast<size_t>(stride), 0);
    std::vector<double> w(static_cast<size_t>(stride));
    for (int x = 0; x < dst_length; ++x) {
      // Maps pixel centres, which lie at half positions. With scale 0.5 and no shift, output 0
      // maps to 0.5, midway between source pixels 0 and 1.
      double center = (x + 0.5 - translate) / scale_ - 0.5;
      // More than half a pixel outside the source, the count stays 0 and the position becomes
      // background.
      if (center < -0.5 || center > src_length - 0.5) continue;
      // lo and hi are the integers strictly inside centre ± radius. Centre 0.5 with radius 3 gives
      // -2 to 3.
      int lo = static_cast<int>(std::floor(center - radius)) + 1;
      int hi = static_cast<int>(std::ceil(center + radius)) - 1;
      int first = std::max(0, lo);
      int last = std::min(src_length - 1, hi);
      // A narrow kernel can fall between samples, so the nearest source pixel is used instead.
      if (last < first) {
        first = last = std::clamp(static_cast<int>(std::lround(center)), 0, src_length - 1);
      }
      int n = last - first + 1;
      std::fill(w.begin(), w.end(), 0.0);
      double sum = 0;
      for (int i = lo; i <= hi; ++i) {
        double weight = KernelWeight(kernel_, (i - center) / widen);
        // Taps beyond the source add their weight to the edge pixel, as if it were repeated. With
        // lo = -2, the weights of -2, -1 and 0 all land on pixel 0.
        int j = std::clamp(i, first, last) - first;
        w[static_cast<size_t>(j)] += weight;
        sum += weight;
      }
      // An empty window or weights that cancel out cannot be normalised, so the nearest pixel
      // takes the full weight.
      if (std::fabs(sum) < 1e-12) {
        w.assign(w.size(), 0.0);
        w[static_cast<size_t>(
            std::clamp(static_cast<int>(std::lround(center)) - first, 0, n - 1))] = 1;
        sum = 1;
      }
      int16_t* q = &cache.weights[static_cast<size_t>(x) * static_cast<size_t>(stride)];
      int total = 0;
      int largest = 0;
      for (int k = 0; k < n; ++k) {
        q[k] = static_cast<int16_t>(std::lround(w[static_cast<size_t>(k)] / sum * kOne));
        total += q[k];
        if (q[k] > q[largest]) largest = k;
      }
      // Rounding can miss the exact total, and the largest tap absorbs the difference so that flat
      // areas keep their value. Three equal taps round to 5461 each, 16383 together, and one
      // becomes 5462.
      q[largest] = static_cast<int16_t>(q[largest] + (kOne - total));
      if (pad && src_length >= stride) {
        // Near the end, a full window would leave the source, so it starts earlier. With length
        // 100, stride 8 and first 95, the shift is 3 and the window starts at 92.
        int shift = std::max(0, first + stride - src_length);
        if (shift > 0) {
          // Weights move up by the shift, last one first, so none is overwritten before it is
          // copied.
          for (int k = n - 1; k >= 0; --k) q[k + shift] = q[k];
          for (int k = 0; k < shift; ++k) q[k] = 0;
          first -= shift;
        }
        n = stride;
      }
      cache.first[static_cast<size_t>(x)] = first;
      cache.count[static_cast<size_t>(x)] = n;
    }
    cache.src_length = src_length;
    cache.dst_length = dst_length;
    cache.translate = translate;
    return cache;
  }

  ResamplingKernel kernel_;
  double scale_;
  Taps horizontal_;
  Taps vertical_;
  std::vector<int32_t> row_sum_;
  std::vector<const uint8_t*> rows_;
};

// The quarter and half turns as they were: element by element in tiles.
inline bool RotatePlane(const Plane& src, const Plane& dst, Rotation rotation) {
  // The planes must not overlap: a half turn in place would read elements it had already replaced.
  if (!src.valid() || !dst.valid() || src.bytesPerElement != dst.bytesPerElement) return false;
  const bool quarter = rotation != Rotation::k180;
  if (dst.width != (quarter ? src.height : src.width) ||
      dst.height != (quarter ? src.width : src.height)) {
    return false;
  }
  constexpr int kTile = 64;
  const int w = src.width;
  const int h = src.height;
  const size_t e = static_cast<size_t>(src.bytesPerElement);
  for (int ty = 0; ty < h; ty += kTile) {
    for (int tx = 0; tx < w; tx += kTile) {
      const int ey = std::min(h, ty + kTile);
      const int ex = std::min(w, tx + kTile);
      for (int y = ty; y < ey; ++y) {
        for (int x = tx; x < ex; ++x) {
          int dx = 0;
          int dy = 0;
          switch (rotation) {
            // In a source 3 wide and 2 high, element (0, 0) goes to (1, 0) clockwise, to (0, 2)
            // counter-clockwise and to (2, 1) in a half turn.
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
          std::memcpy(dst.row(dy) + static_cast<size_t>(dx) * e, src.row(y) + static_cast<size_t>(x) * e, e);
        }
      }
    }
  }
  return true;
}

}  // namespace platform::video::reference

#endif  // PLATFORM_VIDEO_TESTING_RESAMPLER_REFERENCE_H_
