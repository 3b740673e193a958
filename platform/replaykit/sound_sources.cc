#include "platform/replaykit/sound_sources.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>

namespace platform::replaykit {
namespace {

constexpr uint32_t kFramesPer10ms48k = 480;

std::shared_ptr<BroadcastSample> MakeSample(double rate, uint32_t frames, uint64_t host_time) {
  auto s = std::make_shared<BroadcastSample>();
  s->audioFormat = Interleaved16Stereo(rate);
  s->audioFrames = frames;
  s->hostTime = host_time;
  s->presentationTime = HostTimeSeconds(host_time);
  s->audioData.resize(static_cast<size_t>(frames) * 4);
  return s;
}

}  // namespace

AudioStreamFormat Interleaved16Stereo(double rate) {
  AudioStreamFormat f;
  f.sample_rate = rate;
  f.format_id = kAudioFormatLinearPCM;
  f.format_flags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
  f.bytes_per_frame = f.bytes_per_packet = 4;
  f.frames_per_packet = 1;
  f.channels_per_frame = 2;
  f.bits_per_channel = 16;
  return f;
}

// --- Sine ------------------------------------------------------------------

SineSoundSource::SineSoundSource(double frequency, double rate)
    : frequency_(frequency), rate_(rate) {}

SineSoundSource::~SineSoundSource() { stop(); }

std::string SineSoundSource::description() const {
  return "a " + std::to_string(static_cast<int>(frequency_)) + " Hz tone";
}

bool SineSoundSource::start(Sink sink, std::string*) {
  thread_.start("sine-sound", [this, sink = std::move(sink)] { Run(sink); });
  return true;
}

void SineSoundSource::stop() { thread_.stop(); }

void SineSoundSource::Run(const Sink& sink) {
  const uint32_t frames = static_cast<uint32_t>(rate_ / 100);
  const uint64_t start = HostTimeNow();
  uint64_t produced = 0;
  // Each buffer goes out once its last frame would have been played.
  const auto period = std::chrono::nanoseconds(static_cast<int64_t>(frames * 1e9 / rate_));
  thread_.runPaced(period, [&](uint64_t) {
    auto s = MakeSample(rate_, frames,
                        start + static_cast<uint64_t>(static_cast<double>(produced) * 1e9 / rate_));
    auto* out = reinterpret_cast<int16_t*>(s->audioData.data());
    for (uint32_t i = 0; i < frames; ++i) {
      double phase = 2 * M_PI * frequency_ * static_cast<double>(produced + i) / rate_;
      auto v = static_cast<int16_t>(std::lround(8000 * std::sin(phase)));
      out[2 * i] = v;
      out[2 * i + 1] = v;
    }
    produced += frames;
    sink(std::move(s));
    return true;
  });
}

// --- PulseAudio monitor -------------------------------------------------------

struct PulseMonitorSoundSource::Stream {
  pa_simple* simple = nullptr;
  ~Stream() {
    if (simple != nullptr) pa_simple_free(simple);
  }
};

PulseMonitorSoundSource::PulseMonitorSoundSource() = default;

PulseMonitorSoundSource::~PulseMonitorSoundSource() { stop(); }

std::string PulseMonitorSoundSource::description() const {
  return "the sound of the default output";
}

bool PulseMonitorSoundSource::start(Sink sink, std::string* error) {
  pa_sample_spec spec{};
  spec.format = PA_SAMPLE_S16LE;
  spec.rate = 48000;
  spec.channels = 2;
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.fragsize = kFramesPer10ms48k * 4;
  int err = 0;
  auto stream = std::make_unique<Stream>();
  stream->simple = pa_simple_new(nullptr, "tidelink", PA_STREAM_RECORD, "@DEFAULT_MONITOR@",
                                 "screen broadcast", &spec, nullptr, &attr, &err);
  if (stream->simple == nullptr) {
    if (error != nullptr) *error = pa_strerror(err);
    return false;
  }
  stream_ = std::move(stream);
  // A read returns within one 10 ms buffer, so stop() needs no wake-up.
  thread_.start("pulse-monitor", [this, sink = std::move(sink)] { Run(sink); });
  return true;
}

void PulseMonitorSoundSource::stop() {
  thread_.stop();
  stream_.reset();
}

void PulseMonitorSoundSource::Run(const Sink& sink) {
  while (!thread_.stopping()) {
    auto s = MakeSample(48000, kFramesPer10ms48k, 0);
    int err = 0;
    if (pa_simple_read(stream_->simple, s->audioData.data(), s->audioData.size(), &err) < 0) {
      if (!thread_.stopping()) ended(std::string("the sound server stopped: ") + pa_strerror(err), false);
      break;
    }
    // The read returns once the buffer is full: its first frame was
    // captured one buffer's length ago, less what still waits in the server.
    pa_usec_t latency = pa_simple_get_latency(stream_->simple, &err);
    const uint64_t now = HostTimeNow();
    const uint64_t back = 10'000'000 + static_cast<uint64_t>(latency) * 1000;
    s->hostTime = now > back ? now - back : now;
    s->presentationTime = HostTimeSeconds(s->hostTime);
    sink(std::move(s));
  }
}

}  // namespace platform::replaykit
