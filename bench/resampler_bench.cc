// Our separable resampler against libswscale's Lanczos on the broadcast
// host's main geometry: a portrait 1170 × 2532 NV12 screen fitted into a
// 1280 × 720 NV12 picture (332 × 720 of picture, bars either side). Both
// sides scale luma and chroma; ours also paints the bars. BM_SideBySide runs
// the two alternately in one loop and reports time_ratio = ours / libswscale
// (aim: at most 1.0) for each of our kernels.

#include <benchmark/benchmark.h>

#include <chrono>

#include "platform/video/resampler.h"
#include "platform/video/testing_images.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

using platform::video::ResamplingFilter;
using platform::video::ResamplingKernel;
using platform::video::testing::OwnedNV12;
using platform::video::testing::OwnedPlane;

constexpr int kSrcW = 1170, kSrcH = 2532, kDstW = 1280, kDstH = 720;
constexpr int kFitW = 332;              // 1170 × 720 / 2532
constexpr int kLeft = (kDstW - kFitW) / 2;  // 474

struct Ours {
  explicit Ours(ResamplingKernel k)
      : filter(k, static_cast<double>(kDstH) / kSrcH),
        mid_y(kSrcW, kDstH),
        mid_uv(kSrcW / 2, kDstH / 2, 2),
        out(kDstW, kDstH) {}
  void run(const OwnedNV12& src) {
    static constexpr uint8_t kLuma[2] = {16, 16};
    static constexpr uint8_t kChroma[2] = {128, 128};
    // Rows first: the vertical pass vectorises across whole rows and leaves
    // the horizontal pass only the 720 output rows.
    filter.shearVertical(src.y.plane, mid_y.plane, 0, kLuma);
    filter.shearHorizontal(mid_y.plane, out.y.plane, kLeft, kLuma);
    chroma.shearVertical(src.uv.plane, mid_uv.plane, 0, kChroma);
    chroma.shearHorizontal(mid_uv.plane, out.uv.plane, kLeft / 2.0, kChroma);
  }
  ResamplingFilter filter;
  ResamplingFilter chroma{filter.kernel(), filter.scale()};
  OwnedPlane mid_y, mid_uv;
  OwnedNV12 out;
};

struct Theirs {
  Theirs() : out(kFitW, kDstH) {
    ctx = sws_getContext(kSrcW, kSrcH, AV_PIX_FMT_NV12, kFitW, kDstH, AV_PIX_FMT_NV12,
                         SWS_LANCZOS, nullptr, nullptr, nullptr);
  }
  ~Theirs() { sws_freeContext(ctx); }
  void run(const OwnedNV12& src) {
    const uint8_t* in[4] = {src.y.plane.data, src.uv.plane.data};
    int is[4] = {static_cast<int>(src.y.plane.rowBytes), static_cast<int>(src.uv.plane.rowBytes)};
    uint8_t* o[4] = {out.y.plane.data, out.uv.plane.data};
    int os[4] = {static_cast<int>(out.y.plane.rowBytes), static_cast<int>(out.uv.plane.rowBytes)};
    sws_scale(ctx, in, is, 0, kSrcH, o, os);
  }
  SwsContext* ctx;
  OwnedNV12 out;
};

const OwnedNV12& Source() {
  static OwnedNV12* src = [] {
    auto* s = new OwnedNV12(kSrcW, kSrcH);
    platform::video::testing::PaintTestPattern(s->y.plane);
    platform::video::testing::PaintTestPattern(s->uv.plane);
    return s;
  }();
  return *src;
}

void BM_Ours(benchmark::State& state) {
  Ours ours(static_cast<ResamplingKernel>(state.range(0)));
  for (auto _ : state) {
    ours.run(Source());
    benchmark::DoNotOptimize(ours.out.y.bytes.data());
  }
}
BENCHMARK(BM_Ours)
    ->ArgName("kernel_0tri_1l3_2l5")
    ->Arg(static_cast<int>(ResamplingKernel::kTriangle))
    ->Arg(static_cast<int>(ResamplingKernel::kLanczos3))
    ->Arg(static_cast<int>(ResamplingKernel::kLanczos5))
    ->Unit(benchmark::kMillisecond);

void BM_SwscaleLanczos(benchmark::State& state) {
  Theirs theirs;
  for (auto _ : state) {
    theirs.run(Source());
    benchmark::DoNotOptimize(theirs.out.y.bytes.data());
  }
}
BENCHMARK(BM_SwscaleLanczos)->Unit(benchmark::kMillisecond);

void BM_SideBySide(benchmark::State& state) {
  Ours ours(static_cast<ResamplingKernel>(state.range(0)));
  Theirs theirs;
  using Clock = std::chrono::steady_clock;
  Clock::duration ours_time{}, theirs_time{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    ours.run(Source());
    auto t1 = Clock::now();
    theirs.run(Source());
    auto t2 = Clock::now();
    ours_time += t1 - t0;
    theirs_time += t2 - t1;
  }
  state.counters["time_ratio"] =
      std::chrono::duration<double>(ours_time) / std::chrono::duration<double>(theirs_time);
}
BENCHMARK(BM_SideBySide)
    ->ArgName("kernel_0tri_1l3_2l5")
    ->Arg(static_cast<int>(ResamplingKernel::kTriangle))
    ->Arg(static_cast<int>(ResamplingKernel::kLanczos3))
    ->Arg(static_cast<int>(ResamplingKernel::kLanczos5))
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
