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
//  - peak_rss_mb: peak resident memory of this process;
//  - syscalls: system calls of this process per second of mirroring, when
//    run under `strace -c -f` (outside this program);
//  - the steps from connect to the first acknowledged frame, one line
//    "steps ..." in milliseconds from the connect call, all on the monotonic
//    clock (the receiver's record log carries it too): TCP accepted and TLS
//    up at the receiver, the device-authentication challenge in, its reply
//    out, the reply checked by the sender, CONNECT and LAUNCH in, the
//    receiver status answering the LAUNCH out, the launch seen by the
//    sender, the mirroring application's transport connected, the OFFER in,
//    the ANSWER out, the stack up (the session handed over), then for the
//    first video frame the receiver completed: its capture, its encode, its
//    first packet at the receiver, its completion there (the receiver
//    acknowledges at once) and the acknowledgement at the sender. A step
//    that did not happen prints "-".
//
//   mirroring_bench [--lines 480,720,1080] [--mbps 1,3,8] [--content noise]
//                   [--seconds S] [--source-ahead S] [--fault SPEC]
//                   [--rss-every S]
// --mbps fixes the video bit rate of the session (Mbit/s); without it the
// rate adapts between the session's limits, as in tidelink. Each pair of
// lines and rate runs in a process of its own. --content noise sends two
// screens of noise in turn (every frame new texture, so the encoder spends
// the rate it is given; the two screens add about 9 MB to the resident
// memory) in place of the synthetic phone screen, which needs far less than
// 1 Mbit/s. --source-ahead lets the screen and the tone run S seconds
// before the connect, as in tidelink, where capture runs while the receiver
// is looked for (without it they start with the connect: the first frame
// then comes from the source's own start).
// --fault is a stand-in receiver fault (NAME[=VALUE][,KEY=VALUE...], e.g. "rtp-drop=10");
// --rss-every prints the resident memory every S seconds (a long run under
// loss shows whether it stays flat).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_stats.h"
#include "extension/sample_handler.h"
#include "kit/base/logger.h"
#include "kit/channel/device.h"
#include "kit/remote_display/remote_display_session_impl.h"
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

// Resident memory now, in MiB (VmRSS).
double RssMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0;
}

double PeakRssMiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// Kit log lines with the moment they were logged (any thread).
class TimedLog : public LYRLoggerDelegate {
 public:
  void logFromFunction(const char*, const std::string& message) override {
    const double now = SteadySeconds();
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back(now, message);
  }
  // The first line starting with `prefix`; 0 when none was logged.
  double first(const std::string& prefix) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [at, line] : lines_) {
      if (line.rfind(prefix, 0) == 0) return at;
    }
    return 0;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<double, std::string>> lines_;
};

// The steps of one connect, as monotonic seconds (0: not seen).
struct Steps {
  std::vector<std::pair<const char*, double>> list;
  void add(const char* name, double at) { list.emplace_back(name, at); }
  std::string print(double connect) const {
    std::string out = "steps";
    for (const auto& [name, at] : list) {
      char text[96];
      if (at > 0) {
        std::snprintf(text, sizeof text, " %s=%.1f", name, (at - connect) * 1e3);
      } else {
        std::snprintf(text, sizeof text, " %s=-", name);
      }
      out += text;
    }
    return out;
  }
};

// The connect's steps from the receiver's record log (the first line of the
// first connection that matches) and the sender's log lines.
void ConnectSteps(const std::vector<nlohmann::json>& log, const TimedLog& sender, Steps* steps) {
  auto first = [&](const std::function<bool(const nlohmann::json&)>& match, size_t from = 0) {
    for (size_t i = from; i < log.size(); ++i) {
      if (log[i].value("conn", 0) == 1 && match(log[i])) return i;
    }
    return log.size();
  };
  auto at = [&](size_t i) { return i < log.size() ? log[i].value("monotonic", 0.0) : 0.0; };
  auto is = [](const nlohmann::json& l, const char* kind, const char* ns) {
    return l.value("kind", "") == kind && l.value("namespace", "").find(ns) != std::string::npos;
  };
  auto payload = [](const nlohmann::json& l) {
    return nlohmann::json::parse(l.value("payloadUtf8", "null"), nullptr, false);
  };
  auto type = [&](const nlohmann::json& l) {
    const nlohmann::json p = payload(l);
    return p.is_object() ? p.value("type", "") : std::string();
  };
  steps->add("tcp_accepted", at(first([](const nlohmann::json& l) {
    return l.value("kind", "") == "event" && l.value("event", "") == "open";
  })));
  steps->add("tls_up", at(first([](const nlohmann::json& l) {
    return l.value("kind", "") == "event" && l.value("event", "") == "tls";
  })));
  steps->add("auth_challenge_in", at(first([&](const nlohmann::json& l) {
    return is(l, "record", "tp.deviceauth");
  })));
  steps->add("auth_reply_out", at(first([&](const nlohmann::json& l) {
    return is(l, "sent", "tp.deviceauth");
  })));
  steps->add("auth_checked", sender.first("Authentic device"));
  steps->add("connect_in", at(first([&](const nlohmann::json& l) {
    return is(l, "record", "tp.connection") && l.value("destinationId", "") == "receiver-0" &&
           type(l) == "CONNECT";
  })));
  const size_t launch = first([&](const nlohmann::json& l) {
    return is(l, "record", ".cast.receiver") && type(l) == "LAUNCH";
  });
  steps->add("launch_in", at(launch));
  steps->add("launch_status_out", at(first([&](const nlohmann::json& l) {
    if (!is(l, "sent", ".cast.receiver") || type(l) != "RECEIVER_STATUS") return false;
    return l.value("payloadUtf8", "").find(ReceiverConnection::kMirroringApplicationID) !=
           std::string::npos;
  }, launch)));
  steps->add("launch_seen", sender.first("Connected to application"));
  steps->add("app_connect_in", at(first([&](const nlohmann::json& l) {
    return is(l, "record", "tp.connection") && l.value("destinationId", "") != "receiver-0" &&
           type(l) == "CONNECT";
  })));
  steps->add("offer_in", at(first([](const nlohmann::json& l) { return l.value("kind", "") == "offer"; })));
  steps->add("answer_out", at(first([](const nlohmann::json& l) { return l.value("kind", "") == "answer"; })));
}

// Two full-range NV12 screens of the synthetic source's size, filled with
// noise.
std::vector<std::shared_ptr<platform::PixelBuffer>> NoiseScreens() {
  std::vector<std::shared_ptr<platform::PixelBuffer>> screens;
  uint64_t state = 0x9e3779b97f4a7c15ull;
  for (int n = 0; n < 2; ++n) {
    auto buffer = platform::PixelBuffer::create(platform::replaykit::SyntheticScreenSource::kWidth,
                                                platform::replaykit::SyntheticScreenSource::kHeight,
                                                platform::PixelFormat::k420f);
    for (size_t plane = 0; plane < buffer->planeCount(); ++plane) {
      const size_t bytes = buffer->planeBytesPerRow(plane) * buffer->planeHeight(plane);
      uint8_t* p = buffer->planeBaseAddress(plane);
      for (size_t i = 0; i < bytes; ++i) {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        // Luma anywhere, chroma near grey.
        p[i] = plane == 0 ? static_cast<uint8_t>(state) : static_cast<uint8_t>(112 + (state & 31));
      }
    }
    screens.push_back(std::move(buffer));
  }
  return screens;
}

struct Run {
  int lines = 720;
  double mbps = 0;  // 0: adaptive
  bool noise = false;
  double sourceAhead = 0;
  double seconds = 10;
  std::string fault;
  double rssEvery = 0;
};

int Mirror(const Run& run) {
  char pattern[] = "/tmp/mirroring-bench-XXXXXX";
  if (!mkdtemp(pattern)) return std::fprintf(stderr, "no temporary folder\n"), 1;
  setenv("XDG_CONFIG_HOME", pattern, 1);
  {
    auto store = platform::UserDefaults::Open("group.beamtide");
    store->setBool("audio", true);
    store->setInteger("resolution", run.lines);
    store->setInteger("framerate", 30);
    store->setInteger("delay", 100);
    store->setString("filter", "lanczos3");
  }
  std::string error;
  beamtide::testing::ReceiverOptions receiver_options;
  if (!run.fault.empty()) receiver_options.faults.push_back(run.fault);
  auto receiver = beamtide::testing::ReceiverHarness::start(receiver_options, &error);
  if (!receiver) return std::fprintf(stderr, "receiver: %s\n", error.c_str()), 1;
  LYRRemoteDisplaySessionFerriteImpl::setFixedVideoBitrateForTesting(
      static_cast<int32_t>(run.mbps * 1e6));
  auto log = std::make_shared<TimedLog>();
  LYRLogger::sharedInstance().setDelegate(log);
  SampleHandler::Options options;
  options.connection.makeScanner = [] { return nullptr; };  // the device is handed over below
  // Main thread: the session handed over, the first video frame encoded
  // and acknowledged (by RTP timestamp).
  double stack_up = 0;
  std::map<uint32_t, double> encoded, acknowledged;
  options.connection.status = [&](const std::string& line) {
    if (stack_up == 0 && line.rfind("streaming began", 0) == 0) stack_up = SteadySeconds();
  };
  options.connection.frameEvent = [&](bool ack, int media, double at, uint32_t rtp) {
    if (media != 1) return;
    auto& into = ack ? acknowledged : encoded;
    if (into.size() < 64) into.emplace(rtp, at);
  };
  auto handler = SampleHandler::create(options);
  handler->broadcastStarted();

  // Capture times by RTP timestamp, as the video sender derives them.
  std::mutex mutex;
  std::map<uint32_t, double> captured;
  platform::replaykit::SyntheticScreenSource screen(30, {1}, 1000);
  platform::replaykit::SineSoundSource tone(440);
  const auto noise = run.noise ? NoiseScreens() : std::vector<std::shared_ptr<platform::PixelBuffer>>();
  size_t screens = 0;
  screen.start([&](std::shared_ptr<const BroadcastSample> s) {
    if (!noise.empty()) {
      auto busy = std::make_shared<BroadcastSample>(*s);
      busy->imageBuffer = noise[screens++ % noise.size()];
      s = busy;
    }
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

  if (run.sourceAhead > 0) platform::runLoopUntil([] { return false; }, run.sourceAhead);
  auto device = LYRDevice::create(receiver->host(), receiver->port());
  const double connect = SteadySeconds();
  handler->deviceDidComeOnline(device);
  const bool streaming = platform::runLoopUntil([&] { return handler->remoteDisplaySession() != nullptr; }, 20);
  const double cpu0 = CpuSeconds();
  const double t0 = SteadySeconds();
  double next_rss = run.rssEvery > 0 ? t0 : 1e300;
  while (SteadySeconds() - t0 < run.seconds) {
    platform::runLoopUntil([] { return false; }, std::min(1.0, run.seconds - (SteadySeconds() - t0)));
    if (SteadySeconds() >= next_rss) {
      const nlohmann::json stream = receiver->mediaStream("video", false);
      std::printf("rss t=%.0fs %.1f MiB (peak %.1f) frames_complete=%s retransmissions_seen=%s\n",
                  SteadySeconds() - t0, RssMiB(), PeakRssMiB(),
                  stream.is_null() ? "-" : stream["frames_complete"].dump().c_str(),
                  stream.is_null() ? "-" : stream["retransmissions_seen"].dump().c_str());
      std::fflush(stdout);
      next_rss += run.rssEvery;
      std::lock_guard<std::mutex> lock(mutex);
      // Only the newest capture times can still be matched.
      while (captured.size() > 600) captured.erase(captured.begin());
    }
  }
  const double cpu = (CpuSeconds() - cpu0) / (SteadySeconds() - t0);
  const auto& feed = *handler->videoFeed();
  const uint64_t no_picture = feed.dropped(VideoFeed::Drop::kNoPicture);
  const uint64_t in_flight = feed.dropped(VideoFeed::Drop::kFrameInFlight);
  handler->broadcastFinished();
  screen.stop();
  tone.stop();
  handler.reset();

  // A long run's frame list is too long to fetch: its figures are the
  // resident memory printed on the way.
  nlohmann::json video = receiver->mediaStream("video", run.rssEvery <= 0);
  if (run.rssEvery > 0) {
    std::printf("lines=%d seconds=%.0f frames_complete=%s peak_rss_mb=%.1f\n", run.lines, run.seconds,
                video.is_null() ? "-" : video["frames_complete"].dump().c_str(), PeakRssMiB());
    std::filesystem::remove_all(pattern);
    return streaming ? 0 : 1;
  }
  if (!streaming || video.is_null() || video["frames"].empty()) {
    std::fprintf(stderr, "no session or no frames\n");
    return 1;
  }
  std::vector<int64_t> latency_ns;
  double first_complete = 1e300;
  const nlohmann::json* first_frame = nullptr;
  for (const auto& f : video["frames"]) {
    if (!f["complete"].is_number()) continue;
    const double done = f["complete"].get<double>();
    if (done < first_complete) first_frame = &f;
    first_complete = std::min(first_complete, done);
    std::lock_guard<std::mutex> lock(mutex);
    auto it = captured.find(f["rtp_timestamp"].get<uint32_t>());
    if (it != captured.end()) latency_ns.push_back(static_cast<int64_t>((done - it->second) * 1e9));
  }
  Steps steps;
  ConnectSteps(receiver->logLines(), *log, &steps);
  steps.add("stack_up", stack_up);
  {
    const uint32_t rtp = first_frame->value("rtp_timestamp", 0u);
    std::lock_guard<std::mutex> lock(mutex);
    auto captured_at = captured.find(rtp);
    steps.add("first_frame_captured", captured_at != captured.end() ? captured_at->second : 0);
    steps.add("first_frame_encoded", encoded.count(rtp) ? encoded[rtp] : 0);
    steps.add("first_packet_in", first_frame->value("first_packet", 0.0));
    steps.add("first_frame_complete", first_complete);
    steps.add("first_ack_at_sender", acknowledged.count(rtp) ? acknowledged[rtp] : 0);
  }
  std::printf("%s video_feed_dropped_no_picture=%llu video_feed_dropped_in_flight=%llu\n",
              steps.print(connect).c_str(), static_cast<unsigned long long>(no_picture),
              static_cast<unsigned long long>(in_flight));
  std::printf(
      "lines=%d mbps=%s content=%s seconds=%.0f connect_to_first_ack_ms=%.1f latency_p50_ms=%.1f "
      "latency_p99_ms=%.1f frames_matched=%zu frames_complete=%.0f video_mbps_received=%.2f "
      "cpu_per_second=%.3f peak_rss_mb=%.1f\n",
      run.lines, run.mbps > 0 ? std::to_string(run.mbps).substr(0, 4).c_str() : "adaptive",
      run.noise ? "noise" : "screen",
      run.seconds, (first_complete - connect) * 1e3,
      static_cast<double>(bench::quantile(latency_ns, 0.5)) / 1e6,
      static_cast<double>(bench::quantile(latency_ns, 0.99)) / 1e6, latency_ns.size(),
      video["frames_complete"].get<double>(), video.value("bytes_written", 0.0) * 8 / run.seconds / 1e6,
      cpu, PeakRssMiB());
  // The wire: the fullest one-second window of video datagrams as they
  // reached the receiver (retransmissions and the packets its fault then
  // drops included), over the windows that start a second or more after the
  // first, against the configured maximum; and the frames captured while
  // streaming (the session up, on the host clock the capture times use),
  // against those the receiver completed.
  size_t frames_captured = 0;
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& c : captured) frames_captured += c.second >= t0 && c.second < t0 + run.seconds;
  }
  std::printf("frames_captured=%zu frames_complete_percent=%.1f wire_window_max_bytes=%.0f "
              "wire_budget_bytes=%.0f retransmissions_seen=%.0f\n",
              frames_captured,
              frames_captured ? video["frames_complete"].get<double>() * 100 / frames_captured : 0.0,
              video.value("wire_window_max_bytes", 0.0), run.mbps * 1e6 / 8,
              video.value("retransmissions_seen", 0.0));
  std::fflush(stdout);
  std::filesystem::remove_all(pattern);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Run run;
  std::vector<int> lines = {720};
  std::vector<double> rates = {0};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", arg.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--lines") {
      lines.clear();
      std::stringstream list(value());
      for (std::string item; std::getline(list, item, ',');) lines.push_back(std::atoi(item.c_str()));
    } else if (arg == "--mbps") {
      rates.clear();
      std::stringstream list(value());
      for (std::string item; std::getline(list, item, ',');) rates.push_back(std::atof(item.c_str()));
    } else if (arg == "--content") {
      const std::string content = value();
      if (content != "noise" && content != "screen") {
        std::fprintf(stderr, "--content is noise or screen\n");
        return 2;
      }
      run.noise = content == "noise";
    } else if (arg == "--source-ahead") {
      run.sourceAhead = std::atof(value().c_str());
    } else if (arg == "--seconds") {
      run.seconds = std::atof(value().c_str());
    } else if (arg == "--fault") {
      run.fault = value();
    } else if (arg == "--rss-every") {
      run.rssEvery = std::atof(value().c_str());
    } else {
      std::fprintf(stderr, "usage: mirroring_bench [--lines 480,720,1080] [--mbps 1,3,8] [--content noise] "
                           "[--seconds S] [--source-ahead S] [--fault SPEC] [--rss-every S]\n");
      return 2;
    }
  }
  // One process per run keeps each peak RSS its own: run them apart.
  if (lines.size() > 1 || rates.size() > 1) {
    for (int l : lines) {
      for (double r : rates) {
        std::string command = std::string("'") + argv[0] + "' --lines " + std::to_string(l) +
                              " --mbps " + std::to_string(r) + " --seconds " +
                              std::to_string(run.seconds) + (run.noise ? " --content noise" : "") +
                              " --source-ahead " + std::to_string(run.sourceAhead) +
                              (run.fault.empty() ? std::string() : " --fault '" + run.fault + "'");
        if (std::system(command.c_str()) != 0) return 1;
      }
    }
    return 0;
  }
  run.lines = lines.front();
  run.mbps = rates.front();
  return Mirror(run);
}
