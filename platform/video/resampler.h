#ifndef PLATFORM_VIDEO_RESAMPLER_H_
#define PLATFORM_VIDEO_RESAMPLER_H_

#include <cstdint>
#include <vector>

#include "platform/video/plane.h"

namespace platform::video {

// Resampling kernels. The triangle weighs each tap by 1 − |distance|; the
// Lanczos kernels are sinc(x)·sinc(x/a) for |x| < a, a = 3 or 5. When
// shrinking, each kernel is widened by 1/scale so that every source pixel
// counts (area-correct), as good down-scalers do.
enum class ResamplingKernel { kTriangle, kLanczos3, kLanczos5 };

double KernelRadius(ResamplingKernel kernel);
double KernelWeight(ResamplingKernel kernel, double x);

// A one-dimensional resampling filter for one scale, applied along rows
// (horizontal shear) or columns (vertical shear), with a translation in
// destination pixels and a background for destination pixels whose source
// lies outside the picture. Separable: a full scale is a horizontal pass
// then a vertical pass.
//
// Each destination pixel gets its own taps (start index and 14-bit
// fixed-point weights summing to exactly 1), computed once per geometry and
// reused while the geometry stays the same; the inner loops are integer
// multiply-adds the compiler vectorises. Taps that fall outside the source
// repeat its edge pixels. Samples are 8-bit; planes of Cb,Cr pairs are
// filtered per channel.
//
// Not thread-safe: one filter per thread (the video queue owns it).
class ResamplingFilter {
 public:
  ResamplingFilter(ResamplingKernel kernel, double scale);

  ResamplingKernel kernel() const { return kernel_; }
  double scale() const { return scale_; }

  // dst(x, y) = src((x + 0.5 − translate) / scale − 0.5, y). Both planes
  // must have the same height and element size. false when they do not.
  bool shearHorizontal(const Plane& src, const Plane& dst, double translate,
                       const uint8_t background[2]);
  // dst(x, y) = src(x, (y + 0.5 − translate) / scale − 0.5); same widths.
  bool shearVertical(const Plane& src, const Plane& dst, double translate,
                     const uint8_t background[2]);

  // Fixed-point precision of the weights.
  static constexpr int kWeightBits = 14;

 private:
  struct Taps {
    // Per destination index: first source index and tap count (0 for the
    // background); weights at offset[i]... with a fixed stride.
    std::vector<int32_t> first;
    std::vector<int32_t> count;
    std::vector<int16_t> weights;
    int stride = 0;
    int src_length = -1;
    int dst_length = -1;
    double translate = 0;
  };
  const Taps& TapsFor(Taps& cache, int src_length, int dst_length, double translate,
                      bool pad) const;

  ResamplingKernel kernel_;
  double scale_;
  Taps horizontal_;
  Taps vertical_;
  std::vector<int32_t> row_sum_;
  std::vector<const uint8_t*> rows_;
};

}  // namespace platform::video

#endif  // PLATFORM_VIDEO_RESAMPLER_H_
