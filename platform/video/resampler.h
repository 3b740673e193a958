#ifndef PLATFORM_VIDEO_RESAMPLER_H_
#define PLATFORM_VIDEO_RESAMPLER_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/video/plane.h"
#include "platform/video/rotation.h"

namespace platform::video {

// Resampling kernels. The triangle weighs each tap by 1 − |distance|; the
// Lanczos kernels are sinc(x)·sinc(x/a) for |x| < a, a = 3 or 5. When
// shrinking, each kernel is widened by 1/scale so that every source pixel
// counts (area-correct), as good down-scalers do.
enum class ResamplingKernel { kTriangle, kLanczos3, kLanczos5 };

// What the last pass does to each sample on its way out: nothing, or the
// full-range to video-range mapping of luma (16-235) or chroma (16-240),
// the same as CopyFullToVideoRange.
enum class RangeMap { kNone, kLumaToVideo, kChromaToVideo };

// The instruction sets the passes are built for. Every one gives the same
// bytes; the best the processor has is used unless a test asks for another.
enum class VectorPath { kPortable, kSse2, kAvx2 };
VectorPath BestVectorPath();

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
// reused while the geometry stays the same. Taps that fall outside the
// source repeat its edge pixels. Samples are 8-bit; planes of Cb,Cr pairs
// are filtered per channel. The passes are integer multiply-adds in vector
// registers: the vertical pass keeps a block of a row's sums in registers
// over all its taps; the horizontal pass computes several pixels a step,
// each over a window of taps laid out for the registers, and adds the lanes
// up once per group of pixels. Destination pixels whose source lies outside
// the picture (the bars) are filled, not filtered.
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

  // Both passes in one sweep, straight into `dst`: for each destination row,
  // its source rows are filtered into one row of source width (rows first,
  // as shearVertical), that row along its length (as shearHorizontal, with
  // translateX), and the result goes through `map` and, when `turn` is set,
  // the turn (as RotatePlane) into dst. dst is A × B before the turn (B × A
  // after a quarter turn). Gives exactly the bytes of shearVertical into a
  // plane of src.width × B, shearHorizontal into A × B, RotatePlane and
  // CopyFullToVideoRange, with a scratch of one source row (and, when
  // turned, a band of 64 rows of A) instead of the whole planes. false for
  // mismatched planes.
  bool resample(const Plane& src, const Plane& dst, double translateX, double translateY,
                const uint8_t background[2], RangeMap map = RangeMap::kNone,
                std::optional<Rotation> turn = std::nullopt);

  // Bytes this filter holds for taps and rows (for memory figures).
  size_t scratchBytes() const;

  // Pins the instruction set (tests compare them); one the processor lacks
  // falls back to the best it has.
  void setVectorPath(VectorPath path);
  VectorPath vectorPath() const { return path_; }

  // Fixed-point precision of the weights.
  static constexpr int kWeightBits = 14;

 private:
  struct Taps {
    // Per destination index: first source index and tap count (0 for the
    // background); weights at index * stride, in source order.
    std::vector<int32_t> first;
    std::vector<int32_t> count;
    std::vector<int16_t> weights;
    int stride = 0;
    // Destination indices [lo, hi) are picture; the rest is background.
    int lo = 0;
    int hi = 0;
    // Vertical: the weights of source rows 2m and 2m + 1 as
    // (w[2m] | w[2m + 1] << 16), from the pair holding the first tap, at
    // index * pair_stride; at most most_pairs per index.
    std::vector<int32_t> pairs;
    int pair_stride = 0;
    int most_pairs = 0;
    // Horizontal: a window of `window` taps per picture pixel (0: none, the
    // rows are too short), from window_first, weights laid out per register
    // (see resampler.cc), zeros where the pixel's own taps are not; index
    // x - lo.
    std::vector<int32_t> window_first;
    std::vector<int16_t> window_weights;
    int window = 0;
    // What they were made for.
    int src_length = -1;
    int dst_length = -1;
    double translate = 0;
    int element = 0;
    VectorPath path = VectorPath::kPortable;
  };
  const Taps& TapsFor(Taps& cache, int src_length, int dst_length, double translate,
                      bool horizontal, int element) const;
  void startVertical(const Taps& taps, const Plane& src);
  void verticalRow(const Taps& taps, const Plane& src, int y, uint8_t* out);
  void horizontalRow(const Taps& taps, const uint8_t* in, uint8_t* out, int element,
                     RangeMap map, const uint8_t background[2]) const;

  ResamplingKernel kernel_;
  double scale_;
  VectorPath path_;
  Taps horizontal_;
  Taps vertical_;
  std::vector<uint8_t> line_;  // one row after the vertical pass
  // Pairs of source rows unpacked for the vertical pass, pair m in slot
  // m % ring_slots_; pairs below ring_next_ are there.
  std::vector<uint8_t> ring_;
  std::vector<const uint8_t*> ring_slot_ptrs_;
  size_t ring_slot_bytes_ = 0;
  int ring_slots_ = 0;
  int ring_next_ = -1;
  int ring_block_ = 0;  // bytes of a row a step: 32, 16, or 0 (plain loops)
  std::vector<uint8_t> band_;  // rows waiting for their turn
};

}  // namespace platform::video

#endif  // PLATFORM_VIDEO_RESAMPLER_H_
