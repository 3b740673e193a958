#include "platform/video/resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform::video {
namespace {

constexpr int kOne = 1 << ResamplingFilter::kWeightBits;
constexpr int kHalf = kOne / 2;

inline uint8_t Clamp255(int32_t v) {
  v = (v + kHalf) >> ResamplingFilter::kWeightBits;
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// The hot loops, built for the baseline and for AVX2 (picked at load time).
// Not under ThreadSanitizer: its instrumented load-time resolvers run before
// the sanitizer's runtime is up and crash. Not with clang either, which
// cannot clone function templates (its builds are the sanitizer and fuzzing
// builds).
#if defined(__SANITIZE_THREAD__) || defined(__clang__)
#define BT_VECTOR_CLONES
#else
#define BT_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#endif

// N > 0: every pixel that is not background has exactly N taps, a
// compile-time length the compiler unrolls into vector multiply-adds.
template <int N>
BT_VECTOR_CLONES void HorizontalRow1(const uint8_t* in, uint8_t* out, int width,
                                     const int32_t* first, const int32_t* count,
                                     const int16_t* weights, int stride, uint8_t bg) {
  for (int x = 0; x < width; ++x) {
    const int n = N > 0 ? N : count[x];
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

BT_VECTOR_CLONES
void HorizontalRow2(const uint8_t* in, uint8_t* out, int width, const int32_t* first,
                    const int32_t* count, const int16_t* weights, int stride, const uint8_t* bg) {
  for (int x = 0; x < width; ++x) {
    const int n = count[x];
    if (n == 0) {
      out[2 * x] = bg[0];
      out[2 * x + 1] = bg[1];
      continue;
    }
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

BT_VECTOR_CLONES
void VerticalRows(const uint8_t* const* rows, const int16_t* w, int n, int32_t* sum,
                  uint8_t* out, int elements) {
  for (int i = 0; i < elements; ++i) sum[i] = 0;
  int k = 0;
  // Two source rows per sweep halve the traffic on the running sums.
  for (; k + 1 < n; k += 2) {
    const uint8_t* a = rows[k];
    const uint8_t* b = rows[k + 1];
    const int32_t wa = w[k];
    const int32_t wb = w[k + 1];
    for (int i = 0; i < elements; ++i) sum[i] += wa * a[i] + wb * b[i];
  }
  if (k < n) {
    const uint8_t* a = rows[k];
    const int32_t wa = w[k];
    for (int i = 0; i < elements; ++i) sum[i] += wa * a[i];
  }
  for (int i = 0; i < elements; ++i) out[i] = Clamp255(sum[i]);
}

double Sinc(double x) {
  if (x == 0) return 1.0;
  double px = M_PI * x;
  return std::sin(px) / px;
}

}  // namespace

void FillPlane(const Plane& plane, const uint8_t value[2]) {
  for (int y = 0; y < plane.height; ++y) {
    uint8_t* row = plane.row(y);
    if (plane.bytesPerElement == 1) {
      std::memset(row, value[0], static_cast<size_t>(plane.width));
    } else {
      for (int x = 0; x < plane.width; ++x) {
        row[2 * x] = value[0];
        row[2 * x + 1] = value[1];
      }
    }
  }
}

double KernelRadius(ResamplingKernel kernel) {
  switch (kernel) {
    case ResamplingKernel::kTriangle:
      return 1.0;
    case ResamplingKernel::kLanczos3:
      return 3.0;
    case ResamplingKernel::kLanczos5:
      return 5.0;
  }
  return 1.0;
}

double KernelWeight(ResamplingKernel kernel, double x) {
  double a = KernelRadius(kernel);
  x = std::fabs(x);
  if (x >= a) return 0.0;
  switch (kernel) {
    case ResamplingKernel::kTriangle:
      return 1.0 - x;
    case ResamplingKernel::kLanczos3:
    case ResamplingKernel::kLanczos5:
      return Sinc(x) * Sinc(x / a);
  }
  return 0.0;
}

ResamplingFilter::ResamplingFilter(ResamplingKernel kernel, double scale)
    : kernel_(kernel), scale_(scale > 0 && std::isfinite(scale) ? scale : 1.0) {}

const ResamplingFilter::Taps& ResamplingFilter::TapsFor(Taps& cache, int src_length,
                                                        int dst_length, double translate,
                                                        bool pad) const {
  if (cache.src_length == src_length && cache.dst_length == dst_length &&
      cache.translate == translate) {
    return cache;
  }
  const double widen = std::max(1.0, 1.0 / scale_);
  const double radius = KernelRadius(kernel_) * widen;
  // A multiple of 8 taps, so the horizontal inner loop can be one of a few
  // fixed lengths.
  const int stride = (static_cast<int>(std::ceil(2 * radius)) + 2 + 7) & ~7;
  cache.stride = stride;
  cache.first.assign(static_cast<size_t>(dst_length), 0);
  cache.count.assign(static_cast<size_t>(dst_length), 0);
  cache.weights.assign(static_cast<size_t>(dst_length) * static_cast<size_t>(stride), 0);
  std::vector<double> w(static_cast<size_t>(stride));
  for (int x = 0; x < dst_length; ++x) {
    double center = (x + 0.5 - translate) / scale_ - 0.5;
    if (center < -0.5 || center > src_length - 0.5) continue;  // background
    int lo = static_cast<int>(std::floor(center - radius)) + 1;
    int hi = static_cast<int>(std::ceil(center + radius)) - 1;
    int first = std::max(0, lo);
    int last = std::min(src_length - 1, hi);
    if (last < first) first = last = std::clamp(static_cast<int>(std::lround(center)), 0, src_length - 1);
    int n = last - first + 1;
    std::fill(w.begin(), w.end(), 0.0);
    double sum = 0;
    for (int i = lo; i <= hi; ++i) {
      double weight = KernelWeight(kernel_, (i - center) / widen);
      // Taps outside the picture repeat its edge.
      int j = std::clamp(i, first, last) - first;
      w[static_cast<size_t>(j)] += weight;
      sum += weight;
    }
    if (std::fabs(sum) < 1e-12) {
      w.assign(w.size(), 0.0);
      w[static_cast<size_t>(std::clamp(static_cast<int>(std::lround(center)) - first, 0, n - 1))] = 1;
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
    // The weights sum to exactly one, so flat areas stay exactly flat.
    q[largest] = static_cast<int16_t>(q[largest] + (kOne - total));
    // Every pixel gets the same number of taps (zero weights pad the rest),
    // so the inner loop has a fixed length the compiler can vectorise; near
    // the right edge the window slides left to stay inside the row.
    if (pad && src_length >= stride) {
      int shift = std::max(0, first + stride - src_length);
      if (shift > 0) {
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

bool ResamplingFilter::shearHorizontal(const Plane& src, const Plane& dst, double translate,
                                       const uint8_t background[2]) {
  if (!src.valid() || !dst.valid() || src.height != dst.height ||
      src.bytesPerElement != dst.bytesPerElement) {
    return false;
  }
  const Taps& taps = TapsFor(horizontal_, src.width, dst.width, translate, true);
  for (int y = 0; y < src.height; ++y) {
    if (src.bytesPerElement == 1) {
      auto row = &HorizontalRow1<0>;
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

bool ResamplingFilter::shearVertical(const Plane& src, const Plane& dst, double translate,
                                     const uint8_t background[2]) {
  if (!src.valid() || !dst.valid() || src.width != dst.width ||
      src.bytesPerElement != dst.bytesPerElement) {
    return false;
  }
  const Taps& taps = TapsFor(vertical_, src.height, dst.height, translate, false);
  const int row_elements = src.width * src.bytesPerElement;
  row_sum_.resize(static_cast<size_t>(row_elements));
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
    for (int k = 0; k < n; ++k) rows_[static_cast<size_t>(k)] = src.row(first + k);
    VerticalRows(rows_.data(), w, n, row_sum_.data(), out, row_elements);
  }
  return true;
}

}  // namespace platform::video
