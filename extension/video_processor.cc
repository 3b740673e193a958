/*
 * Turns a captured NV12 frame into a picture in the session's buffer, either by resampling it
 * directly or by rotating it and handing it to a transfer session. process takes a new destination
 * buffer, checks both layouts and follows the path fixed at construction. The resampling path
 * works out the geometry, rebuilds its filters when that has changed, then writes luma and chroma
 * in turn. The transfer path keeps a rotation target between turned frames. A failure at any step
 * drops the frame by returning nullptr.
 */
#include "extension/video_processor.h"

#include <algorithm>
#include <optional>

#include "kit/remote_display/remote_display_session.h"

namespace {

using platform::PixelBuffer;
using platform::PixelFormat;
using platform::video::NV12Image;
using platform::video::Plane;
using platform::video::RangeMap;
using platform::video::ResamplingFilter;
using platform::video::ResamplingKernel;
using platform::video::Rotation;

Plane PlaneOf(const PixelBuffer& b, size_t index) {
  // The last field is the bytes per element: 1 for luma, 2 for interleaved chroma, whose width
  // therefore counts pairs and not bytes.
  return {b.planeBaseAddress(index), b.planeWidth(index), b.planeHeight(index),
          static_cast<ptrdiff_t>(b.planeBytesPerRow(index)), index == 0 ? 1 : 2};
}

NV12Image ImageOf(const PixelBuffer& b) { return {PlaneOf(b, 0), PlaneOf(b, 1)}; }

bool IsNV12(const PixelBuffer& b) {
  return (b.format() == PixelFormat::k420f || b.format() == PixelFormat::k420v) &&
         b.planeCount() == 2;
}

// Holds the CPU-access lock of a buffer for a scope.
class ScopedLock {
 public:
  // Unlocking in the destructor covers every early return in resample and transfer; the buffer is
  // held by reference and must outlive the scope.
  explicit ScopedLock(PixelBuffer& b) : b_(b) { b_.lockBaseAddress(); }
  ~ScopedLock() { b_.unlockBaseAddress(); }

 private:
  PixelBuffer& b_;
};

}  // namespace

// The resampler's working set for one geometry: the two filters (their taps
// and a row or a band of rows each); the passes write straight into the
// session's buffer.
struct VideoProcessor::Scratch {
  int src_w, src_h, dst_w, dst_h, orientation;
  double scale;
  ResamplingFilter filter;
  ResamplingFilter chroma_filter;

  Scratch(const Geometry& g, int srcW, int srcH, int dstW, int dstH, ResamplingKernel kernel)
      : src_w(srcW),
        src_h(srcH),
        dst_w(dstW),
        dst_h(dstH),
        orientation(g.orientation),
        scale(g.scale),
        filter(kernel, g.scale),
        chroma_filter(kernel, g.scale) {}
};

int VideoProcessor::NormalizeOrientation(int orientation) {
  switch (orientation) {
    case 3:
    case 6:
    case 8:
      return orientation;
    default:
      return 1;
  }
}

ResamplingKernel VideoProcessor::KernelForFilter(const std::string& filterName) {
  if (filterName == "lanczos3") return ResamplingKernel::kLanczos3;
  if (filterName == "lanczos5") return ResamplingKernel::kLanczos5;
  return ResamplingKernel::kTriangle;
}

VideoProcessor::Geometry VideoProcessor::GeometryFor(int srcW, int srcH, int dstW, int dstH,
                                                     int orientation) {
  // A Geometry starts with scale 0, so the early return for an empty source or destination hands
  // back a scale that resample refuses.
  Geometry g;
  g.orientation = NormalizeOrientation(orientation);
  const bool quarter = g.orientation == 6 || g.orientation == 8;
  g.a = quarter ? dstH : dstW;
  g.b = quarter ? dstW : dstH;
  if (srcW <= 0 || srcH <= 0 || g.a <= 0 || g.b <= 0) return g;
  const double aspect = static_cast<double>(srcW) / srcH;
  // The smaller ratio limits the picture. For 1170 × 2532 into 1280 × 720 the ratios are about
  // 1.094 and 0.284, so height decides: scale 0.284, scaled size 332 × 720 (332.7 cut down).
  if (static_cast<double>(g.a) / srcW >= static_cast<double>(g.b) / srcH) {
    g.scale = static_cast<double>(g.b) / srcH;
    g.scaledWidth = static_cast<int>(aspect * g.b);
    g.scaledHeight = g.b;
  } else {
    g.scale = static_cast<double>(g.a) / srcW;
    g.scaledWidth = g.a;
    g.scaledHeight = static_cast<int>(g.a / aspect);
  }
  // Centred in destination pixels on both axes.
  g.translateX = (g.a - srcW * g.scale) / 2;
  // Both shifts use the unrounded extent and not scaledWidth or scaledHeight, so they may be
  // fractional: (1280 − 332.7) / 2 is about 473.6.
  g.translateY = (g.b - srcH * g.scale) / 2;
  return g;
}

VideoProcessor::VideoProcessor(Path path, std::string filterName,
                               std::function<bool()> memoryAvailable)
    : path_(path),
      kernel_(KernelForFilter(filterName)),
      memory_available_(std::move(memoryAvailable)) {}

VideoProcessor::~VideoProcessor() = default;

void VideoProcessor::freeMemory() {
  memory_freed_ = true;
  last_scale_ = 0;
  scratch_.reset();
}

void VideoProcessor::invalidate() {
  freeMemory();
  transfer_session_.invalidate();
  rotation_target_.reset();
}

std::shared_ptr<PixelBuffer> VideoProcessor::process(const PixelBuffer& source, int orientation,
                                                     LYRRemoteDisplaySession& session) {
  // A fresh buffer for every frame: the encoder may still be reading the
  // previous one.
  std::shared_ptr<PixelBuffer> dst = session.createPixelBuffer();
  // Range is not checked here: a video-range source gets through, and resample turns it away while
  // transfer accepts it.
  if (!dst || !IsNV12(*dst) || !IsNV12(source)) return nullptr;
  switch (path_) {
    case Path::kResampler:
      return resample(source, orientation, dst);
    case Path::kTransfer:
      return transfer(source, orientation, dst);
  }
  return nullptr;
}

std::shared_ptr<PixelBuffer> VideoProcessor::resample(const PixelBuffer& source, int orientation,
                                                      const std::shared_ptr<PixelBuffer>& dst) {
  auto available = [&] { return !memory_available_ || memory_available_(); };
  if (!available()) return nullptr;
  // The passes work in full range and convert at the copy.
  if (source.format() != PixelFormat::k420f) return nullptr;
  const Geometry g = GeometryFor(source.width(), source.height(), dst->width(), dst->height(),
                                 orientation);
  if (g.scale <= 0) return nullptr;
  auto& src = const_cast<PixelBuffer&>(source);
  ScopedLock lock_src(src);
  ScopedLock lock_dst(*dst);
  const NV12Image in = ImageOf(source);
  const NV12Image out = ImageOf(*dst);

  // Scale alone is not enough: 640 × 360 into 1280 × 720 and 320 × 180 into 640 × 360 both give 2,
  // and a half turn keeps every size. After freeMemory, scratch_ is null and forces the rebuild.
  if (!scratch_ || g.scale != last_scale_ || scratch_->src_w != source.width() ||
      scratch_->src_h != source.height() || scratch_->dst_w != dst->width() ||
      scratch_->dst_h != dst->height() || scratch_->orientation != g.orientation) {
    if (!available()) return nullptr;
    last_scale_ = g.scale;
    scratch_.reset();  // the old filters and buffers go before the new ones
    scratch_ = std::make_unique<Scratch>(g, source.width(), source.height(), dst->width(),
                                         dst->height(), kernel_);
    memory_freed_ = false;
  }
  Scratch& s = *scratch_;
  // Bar fill in full range; the range mapping in the last pass turns luma 0 into 16.
  static constexpr uint8_t kBlack[2] = {0, 0};
  static constexpr uint8_t kNeutral[2] = {128, 128};
  // available runs first, so a freeMemory made from inside that callback is seen by the flag test
  // after it, before s, which would then dangle, is used.
  auto go_on = [&] { return available() && !memory_freed_; };

  std::optional<Rotation> turn;
  if (g.orientation != 1) {
    turn = g.orientation == 6   ? Rotation::k90CounterClockwise
           : g.orientation == 8 ? Rotation::k90Clockwise
                                : Rotation::k180;
  }
  // The passes make A/2 × B/2 chroma pairs (turned with the picture); an odd
  // destination size leaves its last chroma row or column as it was.
  const bool quarter = g.orientation == 6 || g.orientation == 8;
  Plane out_uv = out.uv;
  // For a quarter turn b runs along the destination's width: 1280 × 720 gives a = 720 and b =
  // 1280, so the limits are 640 and 360 pairs.
  out_uv.width = std::min(out_uv.width, (quarter ? g.b : g.a) / 2);
  out_uv.height = std::min(out_uv.height, (quarter ? g.a : g.b) / 2);
  // Rows first, then columns, each plane in one sweep into the session's
  // buffer with the range mapping and the turn folded into the last pass.
  if (!go_on() || !s.filter.resample(in.y, out.y, g.translateX, g.translateY, kBlack,
                                     RangeMap::kLumaToVideo, turn)) {
    return nullptr;
  }
  // Chroma has half the samples on each axis, so the scale stays the same while the shifts are
  // halved: 473.6 in luma is 236.8 here.
  if (!go_on() || !s.chroma_filter.resample(in.uv, out_uv, g.translateX / 2, g.translateY / 2,
                                            kNeutral, RangeMap::kChromaToVideo, turn)) {
    return nullptr;
  }
  return dst;
}

std::shared_ptr<PixelBuffer> VideoProcessor::transfer(const PixelBuffer& source, int orientation,
                                                      const std::shared_ptr<PixelBuffer>& dst) {
  const int o = NormalizeOrientation(orientation);
  auto& src = const_cast<PixelBuffer&>(source);
  ScopedLock lock_src(src);
  ScopedLock lock_dst(*dst);
  const PixelBuffer* what = &source;
  if (o == 1) {
    // An upright frame needs no target, so the memory of an earlier turn is given back.
    rotation_target_.reset();
  } else {
    const bool quarter = o != 3;
    const int w = quarter ? source.height() : source.width();
    const int h = quarter ? source.width() : source.height();
    // A target made for another source size is made again.
    if (!rotation_target_ || rotation_target_->width() != w || rotation_target_->height() != h ||
        rotation_target_->format() != source.format()) {
      // The target takes the source's format, so the full-range flag passed on below describes the
      // pixels whether or not they were turned.
      rotation_target_ = PixelBuffer::create(w, h, source.format());
      if (!rotation_target_) return nullptr;
    }
    const Rotation r = o == 6 ? Rotation::k90CounterClockwise
                       : o == 8 ? Rotation::k90Clockwise
                                : Rotation::k180;
    ScopedLock lock_target(*rotation_target_);
    if (!platform::video::RotateNV12(ImageOf(source), ImageOf(*rotation_target_), r)) {
      return nullptr;
    }
    what = rotation_target_.get();
  }
  if (!transfer_session_.transfer(ImageOf(*what), what->format() == PixelFormat::k420f,
                                  ImageOf(*dst))) {
    return nullptr;
  }
  return dst;
}
