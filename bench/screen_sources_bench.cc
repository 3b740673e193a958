// The portal screen source against the X11 screen source at 720p30, in one
// run, the two sides interleaved round after round (the order swapped each
// round) on the same machine state:
//  - capture_cpu_per_second: CPU seconds this process spends per second of
//    capture alone (the source's thread: reading and converting frames,
//    the sink dropping them);
//  - mirror_cpu_per_second: the same for the whole mirroring road (the
//    handler, video path, encoder, transport) against the stand-in receiver
//    on loopback, as tidelink does without DNS-SD;
//  - latency_p50_ms / latency_p99_ms: a frame's capture (the sample's
//    presentation time) -> the frame complete at the receiver, matched by
//    RTP timestamp.
// The X11 side captures a private Xvfb display (1280 × 720, a white window
// on black); the portal side a stand-in desktop (tests/wayland/desktop.py:
// PipeWire, WirePlumber, the stand-in portal) whose screen producer sends
// a still 1280 × 720 picture, so the encoder sees a still screen on both
// sides. The peers' own CPU (Xvfb filling the shared memory; the producer
// and PipeWire) is not counted: each side's figure is what tidelink pays.
// Prints each round (after a warm-up of each side, not counted) and the
// min / median / max of the portal / X11 ratios.
// Arguments: rounds (default 3), seconds of mirroring per side (default 10).
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_stats.h"
#include "extension/sample_handler.h"
#include "kit/channel/device.h"
#include "platform/foundation/user_defaults.h"
#include "platform/replaykit/portal_screen_source.h"
#include "platform/replaykit/testing/xvfb_display.h"
#include "platform/replaykit/x11_screen_source.h"
#include "platform/runloop/testing/run_until.h"
#include "tests/receiver/receiver_harness.h"
#include "tests/wayland/stand_in_desktop.h"

namespace {

using platform::replaykit::BroadcastSample;
using platform::replaykit::SampleBufferType;
using platform::replaykit::SampleSource;

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Figures {
  double capture_cpu = 0;
  double capture_fps = 0;
  double mirror_cpu = 0;
  double p50_ms = 0;
  double p99_ms = 0;
  double frames_complete = 0;
  bool ok = false;
};

using SourceFactory = std::function<std::unique_ptr<SampleSource>()>;

// Capture alone: frames handed to a sink that drops them.
void MeasureCapture(const SourceFactory& make, double seconds, Figures* f) {
  auto source = make();
  std::atomic<int> frames{0};
  std::string error;
  if (!source->start([&](std::shared_ptr<const BroadcastSample>) { ++frames; }, &error)) return;
  // The first frame shows the source running (the portal's handshake and
  // the stream's negotiation are not counted). Capture needs no main run
  // loop, and an empty one returns at once: the main thread sleeps (a
  // loop run for nothing would spin and be counted).
  const double wait_until = SteadySeconds() + 20;
  while (frames == 0 && SteadySeconds() < wait_until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const int first = frames;
  const double cpu0 = CpuSeconds(), t0 = SteadySeconds();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double elapsed = SteadySeconds() - t0;
  f->capture_cpu = (CpuSeconds() - cpu0) / elapsed;
  f->capture_fps = (frames - first) / elapsed;
  source->stop();
}

void MeasureMirroring(const SourceFactory& make, double seconds, Figures* f) {
  std::string error;
  auto receiver = beamtide::testing::ReceiverHarness::start({}, &error);
  if (!receiver) return;
  SampleHandler::Options options;
  options.connection.makeScanner = [] { return nullptr; };  // the device is handed over below
  auto handler = SampleHandler::create(options);
  handler->broadcastStarted();
  std::mutex mutex;
  std::map<uint32_t, double> captured;  // by RTP timestamp, as the video sender derives it
  auto source = make();
  source->start(
      [&](std::shared_ptr<const BroadcastSample> s) {
        {
          std::lock_guard<std::mutex> lock(mutex);
          const auto us = static_cast<int64_t>(s->presentationTime * 1e6);
          captured[static_cast<uint32_t>(us * 90000 / 1000000)] = s->presentationTime;
        }
        handler->processSampleBuffer(s, SampleBufferType::kVideo);
      },
      &error);
  handler->deviceDidComeOnline(LYRDevice::create(receiver->host(), receiver->port()));
  const bool streaming =
      platform::runLoopUntil([&] { return handler->remoteDisplaySession() != nullptr; }, 30);
  const double cpu0 = CpuSeconds(), t0 = SteadySeconds();
  platform::runLoopUntil([] { return false; }, seconds);
  f->mirror_cpu = (CpuSeconds() - cpu0) / (SteadySeconds() - t0);
  handler->broadcastFinished();
  source->stop();
  handler.reset();
  nlohmann::json video = receiver->mediaStream("video");
  if (!streaming || video.is_null() || video["frames"].empty()) return;
  std::vector<int64_t> latency_ns;
  for (const auto& frame : video["frames"]) {
    if (!frame["complete"].is_number()) continue;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = captured.find(frame["rtp_timestamp"].get<uint32_t>());
    if (it != captured.end()) {
      latency_ns.push_back(static_cast<int64_t>((frame["complete"].get<double>() - it->second) * 1e9));
    }
  }
  f->p50_ms = static_cast<double>(bench::quantile(latency_ns, 0.5)) / 1e6;
  f->p99_ms = static_cast<double>(bench::quantile(latency_ns, 0.99)) / 1e6;
  f->frames_complete = video["frames_complete"].get<double>();
  f->ok = !latency_ns.empty();
}

std::string Summary(std::vector<double> ratios) {
  if (ratios.empty()) return "no rounds";
  std::sort(ratios.begin(), ratios.end());
  char text[128];
  std::snprintf(text, sizeof text, "min %.2f  median %.2f  max %.2f", ratios.front(),
                ratios[ratios.size() / 2], ratios.back());
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const double seconds = argc > 2 ? std::max(1.0, std::atof(argv[2])) : 10.0;

  char pattern[] = "/tmp/screen-sources-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  setenv("XDG_CONFIG_HOME", pattern, 1);
  {
    auto store = platform::UserDefaults::Open("group.beamtide");
    store->setBool("audio", false);
    store->setInteger("resolution", 720);
    store->setInteger("framerate", 30);
    store->setInteger("delay", 100);
  }
  auto xvfb = platform::replaykit::testing::XvfbDisplay::start(1280, 720);
  if (!xvfb) {
    std::fprintf(stderr, "no Xvfb\n");
    return 1;
  }
  xvfb->showWhiteWindow(640, 0, 640, 360);
  std::string error;
  auto desktop = beamtide::testing::StandInDesktop::start({}, &error);
  if (!desktop) {
    std::fprintf(stderr, "no stand-in desktop: %s\n", error.c_str());
    return 1;
  }
  desktop->script({{"producer", {"--size", "1280x720", "--fps", "30", "--still"}}});

  const std::string display = xvfb->name();
  const std::map<std::string, SourceFactory> sides = {
      {"x11", [&] { return std::make_unique<platform::replaykit::X11ScreenSource>(30, display); }},
      {"portal",
       [] {
         platform::replaykit::PortalScreenSource::Options o;
         o.framesPerSecond = 30;
         return std::make_unique<platform::replaykit::PortalScreenSource>(o);
       }},
  };
  std::vector<double> capture_ratio, mirror_ratio, p50_ratio, p99_ratio;
  // A warm-up of each side, not counted (the first capture in a process
  // pays for its pages and libraries).
  for (const auto& [name, make] : sides) {
    Figures warm;
    MeasureCapture(make, 2, &warm);
  }
  std::printf("round side    capture_cpu/s  capture_fps  mirror_cpu/s  p50_ms  p99_ms  frames\n");
  for (int round = 0; round < rounds; ++round) {
    std::map<std::string, Figures> figures;
    const std::vector<std::string> order =
        round % 2 == 0 ? std::vector<std::string>{"x11", "portal"} : std::vector<std::string>{"portal", "x11"};
    for (const std::string& side : order) {
      Figures& f = figures[side];
      MeasureCapture(sides.at(side), seconds / 2, &f);
      MeasureMirroring(sides.at(side), seconds, &f);
      std::printf("%5d %-7s %13.3f  %11.1f  %12.3f  %6.1f  %6.1f  %6.0f%s\n", round, side.c_str(),
                  f.capture_cpu, f.capture_fps, f.mirror_cpu, f.p50_ms, f.p99_ms, f.frames_complete,
                  f.ok ? "" : "  (no frames matched)");
      std::fflush(stdout);
    }
    const Figures &p = figures["portal"], &x = figures["x11"];
    if (!p.ok || !x.ok) continue;
    capture_ratio.push_back(p.capture_cpu / x.capture_cpu);
    mirror_ratio.push_back(p.mirror_cpu / x.mirror_cpu);
    p50_ratio.push_back(p.p50_ms / x.p50_ms);
    p99_ratio.push_back(p.p99_ms / x.p99_ms);
  }
  std::printf("portal / x11, %zu rounds:\n", capture_ratio.size());
  std::printf("  capture CPU per second   %s\n", Summary(capture_ratio).c_str());
  std::printf("  mirroring CPU per second %s\n", Summary(mirror_ratio).c_str());
  std::printf("  latency p50              %s\n", Summary(p50_ratio).c_str());
  std::printf("  latency p99              %s\n", Summary(p99_ratio).c_str());
  desktop.reset();
  xvfb.reset();
  std::filesystem::remove_all(pattern);
  return 0;
}
