// The whole mirroring road in one process against the stand-in receiver on
// loopback: the broadcast handler connects to the receiver (the point a
// scan would hand it over), launches the mirroring application, negotiates
// the session and streams the synthetic phone screen with a tone, as
// tidelink does (only DNS-SD is left out). Figures, per run:
//  - connect_to_first_ack_ms: connect called -> the receiver has the first
//    frame complete (and acknowledges it at once);
//  - latency_p50_ms / latency_p99_ms: capture of a frame -> the frame
//    complete at the receiver, matched by RTP timestamp;
//  - cpu_per_second: CPU seconds used by this process per second of
//    mirroring (handler, video path, encoders, transport, sources);
//  - peak_rss_mb: peak resident memory of this process.
// Arguments: lines of the picture (720, 1080) and seconds of streaming.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bench/bench_stats.h"
#include "extension/sample_handler.h"
#include "kit/channel/device.h"
#include "platform/foundation/user_defaults.h"
#include "platform/replaykit/sound_sources.h"
#include "platform/replaykit/synthetic_screen_source.h"
#include "platform/runloop/testing/run_until.h"
#include "tests/receiver/receiver_harness.h"

namespace {

using platform::replaykit::BroadcastSample;
using platform::replaykit::SampleBufferType;

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void BM_Mirroring(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  const double seconds = static_cast<double>(state.range(1));
  char pattern[] = "/tmp/mirroring-bench-XXXXXX";
  if (!mkdtemp(pattern)) return state.SkipWithError("no temporary folder");
  setenv("XDG_CONFIG_HOME", pattern, 1);
  {
    auto store = platform::UserDefaults::Open("group.beamtide");
    store->setBool("audio", true);
    store->setInteger("resolution", lines);
    store->setInteger("framerate", 30);
    store->setInteger("delay", 100);
    store->setString("filter", "lanczos3");
  }
  for (auto _ : state) {
    std::string error;
    auto receiver = beamtide::testing::ReceiverHarness::start({}, &error);
    if (!receiver) return state.SkipWithError(error.c_str());
    SampleHandler::Options options;
    options.makeScanner = [] { return nullptr; };  // the device is handed over below
    auto handler = SampleHandler::create(options);
    handler->broadcastStarted();

    // Capture times by RTP timestamp, as the video sender derives them.
    std::mutex mutex;
    std::map<uint32_t, double> captured;
    platform::replaykit::SyntheticScreenSource screen(30, {1}, 1000);
    platform::replaykit::SineSoundSource tone(440);
    screen.start([&](std::shared_ptr<const BroadcastSample> s) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        const auto us = static_cast<int64_t>(s->presentationTime * 1e6);
        captured[static_cast<uint32_t>(us * 90000 / 1000000)] = s->presentationTime;
      }
      handler->processSampleBuffer(s, SampleBufferType::kVideo);
    }, &error);
    tone.start([&](std::shared_ptr<const BroadcastSample> s) {
      handler->processSampleBuffer(s, SampleBufferType::kAudioApp);
    }, &error);

    auto device = LYRDevice::create(receiver->host(), receiver->port());
    const double connect = SteadySeconds();
    handler->deviceDidComeOnline(device);
    bool streaming = platform::runLoopUntil([&] { return handler->remoteDisplaySession() != nullptr; }, 20);
    const double cpu0 = CpuSeconds();
    const double t0 = SteadySeconds();
    platform::runLoopUntil([] { return false; }, seconds);
    const double cpu = (CpuSeconds() - cpu0) / (SteadySeconds() - t0);
    handler->broadcastFinished();
    screen.stop();
    tone.stop();
    handler.reset();

    nlohmann::json video = receiver->mediaStream("video");
    if (!streaming || video.is_null() || video["frames"].empty()) {
      return state.SkipWithError("no session or no frames");
    }
    std::vector<int64_t> latency_ns;
    double first_complete = 1e300;
    for (const auto& f : video["frames"]) {
      if (!f["complete"].is_number()) continue;
      const double done = f["complete"].get<double>();
      first_complete = std::min(first_complete, done);
      std::lock_guard<std::mutex> lock(mutex);
      auto it = captured.find(f["rtp_timestamp"].get<uint32_t>());
      if (it != captured.end()) latency_ns.push_back(static_cast<int64_t>((done - it->second) * 1e9));
    }
    state.counters["connect_to_first_ack_ms"] = (first_complete - connect) * 1e3;
    state.counters["latency_p50_ms"] = static_cast<double>(bench::quantile(latency_ns, 0.5)) / 1e6;
    state.counters["latency_p99_ms"] = static_cast<double>(bench::quantile(latency_ns, 0.99)) / 1e6;
    state.counters["frames_matched"] = static_cast<double>(latency_ns.size());
    state.counters["frames_complete"] = video["frames_complete"].get<double>();
    state.counters["cpu_per_second"] = cpu;
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    state.counters["peak_rss_mb"] = static_cast<double>(u.ru_maxrss) / 1024.0;
  }
  std::filesystem::remove_all(pattern);
}
BENCHMARK(BM_Mirroring)
    ->ArgNames({"lines", "seconds"})
    ->Args({720, 10})
    ->Args({1080, 20})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
