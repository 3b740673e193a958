// Our separable resampler against libswscale on the broadcast host's main
// geometry: a portrait 1170 × 2532 NV12 screen fitted into a 1280 × 720 NV12
// picture (332 × 720 of picture, bars either side), in one run, the sides
// interleaved round after round (the order turned round every round) on the
// same input:
//  - "ours": the resampler as it is built now (rows first, then columns, in
//    one sweep, bars painted);
//  - "plain": the per-pixel loops it replaced (platform/video/
//    resampler_reference.h), the same work, as the "before" side;
//  - "swscale": libswscale with the same kernel family on the 332 × 720
//    picture alone (no bars). Luma is GRAY8 → GRAY8; chroma is its two
//    channels as two GRAY8 planes (the library filters chroma per channel
//    too; the split planes spare it the interleaving); the frame is
//    NV12 → NV12 in one call.
// Each side runs `reps` times per round, timed in this thread's CPU time.
// Prints, per kernel, the min / median / max over rounds of the ratios
// ours / swscale and plain / swscale for luma, chroma and the frame, and
// ours / plain.
//
// Then the video processor's pixel work per frame (both planes), upright
// and turned a quarter: "now", one sweep a plane straight into the
// encoder's buffer with the range mapping and the turn folded in, against
// "before", the separate steps it had (rows into a plane of source width ×
// B, columns into A × B, a turn into a third plane, a range copy into the
// encoder's buffer), with the plain loops and the element-by-element turn. CPU ms per frame, the ratio
// now / before per round, and the scratch bytes each holds.
// Arguments: --rounds N (default 25), --reps N (default 4),
// --kernel lanczos3|lanczos5|triangle|all (default lanczos3).

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/video/range.h"
#include "platform/video/resampler.h"
#include "platform/video/testing/resampler_reference.h"
#include "platform/video/rotation.h"
#include "platform/video/testing/testing_images.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

using platform::video::Plane;
using platform::video::RangeMap;
using platform::video::Rotation;
using platform::video::ResamplingKernel;
using platform::video::testing::OwnedNV12;
using platform::video::testing::OwnedPlane;

constexpr int kSrcW = 1170, kSrcH = 2532, kDstW = 1280, kDstH = 720;
constexpr int kFitW = 332;                  // 1170 × 720 / 2532
constexpr int kLeft = (kDstW - kFitW) / 2;  // 474
constexpr uint8_t kLuma[2] = {16, 16};
constexpr uint8_t kChroma[2] = {128, 128};

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Ours: both passes over one plane in one sweep (as the processor runs
// them, without the range mapping).
struct Sweep {
  Sweep(ResamplingKernel k, const Plane& like_src, int dst_w, double left)
      : filter(k, static_cast<double>(kDstH) / kSrcH),
        out(dst_w, kDstH * like_src.height / kSrcH, like_src.bytesPerElement),
        left_(left) {}
  void run(const Plane& src, const uint8_t bg[2]) { filter.resample(src, out.plane, left_, 0, bg); }
  platform::video::ResamplingFilter filter;
  OwnedPlane out;
  double left_;
};

// The plain loops' two passes over one plane, through an intermediate of
// source width × destination height.
template <typename Filter>
struct TwoPasses {
  TwoPasses(ResamplingKernel k, const Plane& like_src, int dst_w, double left)
      : filter(k, static_cast<double>(kDstH) / kSrcH),
        mid(like_src.width, kDstH * like_src.height / kSrcH, like_src.bytesPerElement),
        out(dst_w, mid.plane.height, like_src.bytesPerElement),
        left_(left) {}
  void run(const Plane& src, const uint8_t bg[2]) {
    filter.shearVertical(src, mid.plane, 0, bg);
    filter.shearHorizontal(mid.plane, out.plane, left_, bg);
  }
  Filter filter;
  OwnedPlane mid, out;
  double left_;
};

struct Sws {
  Sws(int sw, int sh, int dw, int dh, AVPixelFormat f, int flags) : out(dw, dh) {
    ctx = sws_getContext(sw, sh, f, dw, dh, f, flags, nullptr, nullptr, nullptr);
    if (!ctx) std::abort();
  }
  ~Sws() { sws_freeContext(ctx); }
  void gray(const Plane& src) {
    const uint8_t* in[4] = {src.data};
    int is[4] = {static_cast<int>(src.rowBytes)};
    uint8_t* o[4] = {out.y.plane.data};
    int os[4] = {static_cast<int>(out.y.plane.rowBytes)};
    sws_scale(ctx, in, is, 0, src.height, o, os);
  }
  void nv12(const OwnedNV12& src) {
    const uint8_t* in[4] = {src.y.plane.data, src.uv.plane.data};
    int is[4] = {static_cast<int>(src.y.plane.rowBytes), static_cast<int>(src.uv.plane.rowBytes)};
    uint8_t* o[4] = {out.y.plane.data, out.uv.plane.data};
    int os[4] = {static_cast<int>(out.y.plane.rowBytes), static_cast<int>(out.uv.plane.rowBytes)};
    sws_scale(ctx, in, is, 0, src.y.plane.height, o, os);
  }
  SwsContext* ctx;
  OwnedNV12 out;
};

struct Stats {
  std::vector<double> v;
  void add(double x) { v.push_back(x); }
  std::string text() {
    std::sort(v.begin(), v.end());
    char buf[96];
    std::snprintf(buf, sizeof buf, "%5.2f / %5.2f / %5.2f", v.front(), v[v.size() / 2], v.back());
    return buf;
  }
  double median() {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
};

void RunKernel(ResamplingKernel kernel, const char* name, int rounds, int reps) {
  OwnedNV12 src(kSrcW, kSrcH);
  platform::video::testing::PaintTestPattern(src.y.plane);
  platform::video::testing::PaintTestPattern(src.uv.plane);
  OwnedPlane src_u(kSrcW / 2, kSrcH / 2), src_v(kSrcW / 2, kSrcH / 2);
  for (int y = 0; y < kSrcH / 2; ++y) {
    for (int x = 0; x < kSrcW / 2; ++x) {
      src_u.set(x, y, src.uv.at(x, y, 0));
      src_v.set(x, y, src.uv.at(x, y, 1));
    }
  }

  Sweep ours_y(kernel, src.y.plane, kDstW, kLeft);
  Sweep ours_uv(kernel, src.uv.plane, kDstW / 2, kLeft / 2.0);
  TwoPasses<platform::video::reference::ResamplingFilter> plain_y(kernel, src.y.plane, kDstW,
                                                                  kLeft);
  TwoPasses<platform::video::reference::ResamplingFilter> plain_uv(kernel, src.uv.plane,
                                                                   kDstW / 2, kLeft / 2.0);
  const int flags = kernel == ResamplingKernel::kTriangle ? SWS_BILINEAR : SWS_LANCZOS;
  Sws sws_y(kSrcW, kSrcH, kFitW, kDstH, AV_PIX_FMT_GRAY8, flags);
  Sws sws_u(kSrcW / 2, kSrcH / 2, kFitW / 2, kDstH / 2, AV_PIX_FMT_GRAY8, flags);
  Sws sws_v(kSrcW / 2, kSrcH / 2, kFitW / 2, kDstH / 2, AV_PIX_FMT_GRAY8, flags);
  Sws sws_frame(kSrcW, kSrcH, kFitW, kDstH, AV_PIX_FMT_NV12, flags);

  enum Side { kOursY, kOursUV, kPlainY, kPlainUV, kSwsY, kSwsUV, kSwsFrame, kSides };
  const std::function<void()> work[kSides] = {
      [&] { ours_y.run(src.y.plane, kLuma); },
      [&] { ours_uv.run(src.uv.plane, kChroma); },
      [&] { plain_y.run(src.y.plane, kLuma); },
      [&] { plain_uv.run(src.uv.plane, kChroma); },
      [&] { sws_y.gray(src.y.plane); },
      [&] {
        sws_u.gray(src_u.plane);
        sws_v.gray(src_v.plane);
      },
      [&] { sws_frame.nv12(src); },
  };
  // A warm-up of every side, not counted.
  for (const auto& w : work) w();
  // Ours gives the plain loops' bytes exactly (the tests hold it to that).
  if (ours_y.out.bytes != plain_y.out.bytes || ours_uv.out.bytes != plain_uv.out.bytes) {
    std::fprintf(stderr, "%s: ours and the plain loops differ\n", name);
    std::exit(1);
  }

  Stats ours_luma, ours_chroma, ours_frame, plain_luma, plain_chroma, plain_frame, gain;
  Stats ms_ours, ms_plain, ms_sws;
  for (int r = 0; r < rounds; ++r) {
    double t[kSides] = {};
    for (int i = 0; i < kSides; ++i) {
      const int s = (r % 2 == 0) ? i : kSides - 1 - i;
      const double t0 = ThreadSeconds();
      for (int k = 0; k < reps; ++k) work[s]();
      t[s] = ThreadSeconds() - t0;
    }
    ours_luma.add(t[kOursY] / t[kSwsY]);
    ours_chroma.add(t[kOursUV] / t[kSwsUV]);
    ours_frame.add((t[kOursY] + t[kOursUV]) / t[kSwsFrame]);
    plain_luma.add(t[kPlainY] / t[kSwsY]);
    plain_chroma.add(t[kPlainUV] / t[kSwsUV]);
    plain_frame.add((t[kPlainY] + t[kPlainUV]) / t[kSwsFrame]);
    gain.add((t[kOursY] + t[kOursUV]) / (t[kPlainY] + t[kPlainUV]));
    ms_ours.add((t[kOursY] + t[kOursUV]) * 1e3 / reps);
    ms_plain.add((t[kPlainY] + t[kPlainUV]) * 1e3 / reps);
    ms_sws.add(t[kSwsFrame] * 1e3 / reps);
  }
  std::printf("%s, 1170x2532 -> 1280x720 NV12, %d rounds x %d reps (min / median / max)\n", name,
              rounds, reps);
  std::printf("  ours  / swscale   luma %s   chroma %s   frame %s\n", ours_luma.text().c_str(),
              ours_chroma.text().c_str(), ours_frame.text().c_str());
  std::printf("  plain / swscale   luma %s   chroma %s   frame %s\n", plain_luma.text().c_str(),
              plain_chroma.text().c_str(), plain_frame.text().c_str());
  std::printf("  ours  / plain     frame %s\n", gain.text().c_str());
  std::printf("  ms per frame (median): ours %.3f  plain %.3f  swscale %.3f\n", ms_ours.median(),
              ms_plain.median(), ms_sws.median());
}

// One plane of the processor's work, before and now.
struct ProcessorPlane {
  ProcessorPlane(ResamplingKernel k, double scale, const Plane& src, const Plane& dst, int a, int b,
                 double tx, double ty, std::optional<Rotation> turn, bool chroma)
      : src_(src),
        dst_(dst),
        tx_(tx),
        ty_(ty),
        turn_(turn),
        chroma_(chroma),
        plain(k, scale),
        ours(k, scale),
        rows(src.width, b, src.bytesPerElement),
        scaled(a, b, src.bytesPerElement),
        turned(turn ? dst.width : 1, turn ? dst.height : 1, src.bytesPerElement) {}
  void before() {
    const uint8_t* bg = chroma_ ? kChroma : kBlack;
    plain.shearVertical(src_, rows.plane, ty_, bg);
    plain.shearHorizontal(rows.plane, scaled.plane, tx_, bg);
    const Plane* last = &scaled.plane;
    if (turn_) {
      platform::video::reference::RotatePlane(scaled.plane, turned.plane, *turn_);
      last = &turned.plane;
    }
    platform::video::CopyFullToVideoRange(*last, dst_, chroma_);
  }
  void now() {
    ours.resample(src_, dst_, tx_, ty_, chroma_ ? kChroma : kBlack,
                  chroma_ ? RangeMap::kChromaToVideo : RangeMap::kLumaToVideo, turn_);
  }
  size_t beforeBytes() const {
    return plain.scratchBytes() + rows.bytes.capacity() + scaled.bytes.capacity() +
           (turn_ ? turned.bytes.capacity() : 0);
  }
  static constexpr uint8_t kBlack[2] = {0, 0};
  Plane src_, dst_;
  double tx_, ty_;
  std::optional<Rotation> turn_;
  bool chroma_;
  platform::video::reference::ResamplingFilter plain;
  platform::video::ResamplingFilter ours;
  OwnedPlane rows, scaled, turned;
};

void RunProcessor(ResamplingKernel kernel, bool quarter, int rounds, int reps) {
  OwnedNV12 src(kSrcW, kSrcH);
  platform::video::testing::PaintTestPattern(src.y.plane);
  platform::video::testing::PaintTestPattern(src.uv.plane);
  // The geometry the processor computes (VideoProcessor::GeometryFor).
  const int a = quarter ? kDstH : kDstW, b = quarter ? kDstW : kDstH;
  const double scale = std::min(static_cast<double>(a) / kSrcW, static_cast<double>(b) / kSrcH);
  const double tx = (a - kSrcW * scale) / 2, ty = (b - kSrcH * scale) / 2;
  std::optional<Rotation> turn;
  if (quarter) turn = Rotation::k90CounterClockwise;
  OwnedNV12 out_before(kDstW, kDstH), out_now(kDstW, kDstH);
  ProcessorPlane y_before(kernel, scale, src.y.plane, out_before.y.plane, a, b, tx, ty, turn, false);
  ProcessorPlane uv_before(kernel, scale, src.uv.plane, out_before.uv.plane, a / 2, b / 2, tx / 2,
                           ty / 2, turn, true);
  ProcessorPlane y_now(kernel, scale, src.y.plane, out_now.y.plane, a, b, tx, ty, turn, false);
  ProcessorPlane uv_now(kernel, scale, src.uv.plane, out_now.uv.plane, a / 2, b / 2, tx / 2,
                        ty / 2, turn, true);
  const std::function<void()> work[2] = {
      [&] {
        y_before.before();
        uv_before.before();
      },
      [&] {
        y_now.now();
        uv_now.now();
      },
  };
  for (const auto& w : work) w();
  if (out_before.y.bytes != out_now.y.bytes || out_before.uv.bytes != out_now.uv.bytes) {
    std::fprintf(stderr, "processor: before and now differ\n");
    std::exit(1);
  }
  Stats ratio, ms_before, ms_now;
  for (int r = 0; r < rounds; ++r) {
    double t[2] = {};
    for (int i = 0; i < 2; ++i) {
      const int s = (r % 2 == 0) ? i : 1 - i;
      const double t0 = ThreadSeconds();
      for (int k = 0; k < reps; ++k) work[s]();
      t[s] = ThreadSeconds() - t0;
    }
    ratio.add(t[1] / t[0]);
    ms_before.add(t[0] * 1e3 / reps);
    ms_now.add(t[1] * 1e3 / reps);
  }
  std::printf("processor pixel work, %s, 1170x2532 -> 1280x720, %d rounds x %d reps\n",
              quarter ? "turned a quarter" : "upright", rounds, reps);
  std::printf("  now / before  %s   CPU ms per frame (median): before %.3f  now %.3f\n",
              ratio.text().c_str(), ms_before.median(), ms_now.median());
  std::printf("  scratch bytes: before %zu  now %zu\n",
              y_before.beforeBytes() + uv_before.beforeBytes(),
              y_now.ours.scratchBytes() + uv_now.ours.scratchBytes());
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 25;
  int reps = 4;
  std::string kernel = "lanczos3";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--rounds")) rounds = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--reps")) reps = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--kernel")) kernel = argv[i + 1];
  }
  if (kernel == "lanczos3" || kernel == "all") {
    RunKernel(ResamplingKernel::kLanczos3, "lanczos3 vs swscale lanczos", rounds, reps);
  }
  if (kernel == "lanczos5" || kernel == "all") {
    RunKernel(ResamplingKernel::kLanczos5, "lanczos5 vs swscale lanczos", rounds, reps);
  }
  if (kernel == "triangle" || kernel == "all") {
    RunKernel(ResamplingKernel::kTriangle, "triangle vs swscale bilinear", rounds, reps);
  }
  const ResamplingKernel processor_kernel = kernel == "lanczos5"   ? ResamplingKernel::kLanczos5
                                            : kernel == "triangle" ? ResamplingKernel::kTriangle
                                                                   : ResamplingKernel::kLanczos3;
  RunProcessor(processor_kernel, false, rounds, reps);
  RunProcessor(processor_kernel, true, rounds, reps);
  return 0;
}
