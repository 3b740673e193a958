#include "platform/replaykit/sound_sources.h"

#include <pulse/error.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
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

// The connection to the sound server and the record stream, on a threaded
// main loop: the library's own thread runs the protocol and signals the
// loop's condition at each change (state, data, timing); start() and the
// capture thread wait on it holding the loop's lock. The fragment peeked
// from the server is read in parts, as the buffers need.
struct PulseMonitorSoundSource::Stream {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  const uint8_t* read_data = nullptr;
  size_t read_index = 0;   // read so far from read_data
  size_t read_length = 0;  // left in read_data

  ~Stream() {
    if (loop != nullptr) pa_threaded_mainloop_stop(loop);
    if (stream != nullptr) pa_stream_unref(stream);
    if (context != nullptr) {
      pa_context_disconnect(context);
      pa_context_unref(context);
    }
    if (loop != nullptr) pa_threaded_mainloop_free(loop);
  }

  // Every callback only wakes whoever waits on the loop.
  static void Signal(void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }
  static void OnContextState(pa_context*, void* loop) { Signal(loop); }
  static void OnStreamState(pa_stream*, void* loop) { Signal(loop); }
  static void OnStreamData(pa_stream*, size_t, void* loop) { Signal(loop); }
  static void OnLatency(pa_stream*, void* loop) { Signal(loop); }

  // The library's last error, never 0.
  int error() const {
    const int e = pa_context_errno(context);
    return e != PA_OK ? e : PA_ERR_UNKNOWN;
  }

  // 0 while the connection and stream are good, else the server's error.
  // The loop's lock is held.
  int broken() const {
    const pa_context_state_t c = pa_context_get_state(context);
    const bool stream_good = stream == nullptr || PA_STREAM_IS_GOOD(pa_stream_get_state(stream));
    if (PA_CONTEXT_IS_GOOD(c) && stream_good) return 0;
    const bool failed = c == PA_CONTEXT_FAILED ||
                        (stream != nullptr && pa_stream_get_state(stream) == PA_STREAM_FAILED);
    return failed ? error() : PA_ERR_BADSTATE;
  }

  // Fills `out` from the stream, waiting for data. 0, or the error that
  // ended it; -1 when `stopping` came first. The loop's lock is held.
  int read(uint8_t* out, size_t length, const std::function<bool()>& stopping) {
    while (length > 0) {
      while (read_data == nullptr) {
        if (stopping()) return -1;
        if (const int e = broken()) return e;
        const void* data = nullptr;
        size_t size = 0;
        if (pa_stream_peek(stream, &data, &size) < 0) return error();
        if (size == 0) {
          pa_threaded_mainloop_wait(loop);
        } else if (data == nullptr) {
          // A hole in the stream: skipped, as nothing was captured there.
          if (pa_stream_drop(stream) < 0) return error();
        } else {
          read_data = static_cast<const uint8_t*>(data);
          read_index = 0;
          read_length = size;
        }
      }
      const size_t n = std::min(read_length, length);
      std::memcpy(out, read_data + read_index, n);
      out += n;
      length -= n;
      read_index += n;
      read_length -= n;
      if (read_length == 0) {
        read_data = nullptr;
        read_index = 0;
        if (pa_stream_drop(stream) < 0) return error();
      }
    }
    return 0;
  }

  // How long ago the newest frame read was captured: the stream's latency
  // less the part of the peeked fragment already read (it counts until the
  // whole fragment is dropped). nullopt when the server gives none. The
  // loop's lock is held.
  std::optional<pa_usec_t> latency(const std::function<bool()>& stopping) {
    for (;;) {
      if (stopping() || broken() != 0) return std::nullopt;
      pa_usec_t t = 0;
      int negative = 0;
      if (pa_stream_get_latency(stream, &t, &negative) >= 0) {
        if (negative) return 0;
        const pa_usec_t already_read = pa_bytes_to_usec(read_index, pa_stream_get_sample_spec(stream));
        return t > already_read ? t - already_read : 0;
      }
      if (pa_context_errno(context) != PA_ERR_NODATA) return std::nullopt;
      pa_threaded_mainloop_wait(loop);  // until the server's timing comes
    }
  }
};

PulseMonitorSoundSource::PulseMonitorSoundSource() = default;

PulseMonitorSoundSource::~PulseMonitorSoundSource() { stop(); }

std::string PulseMonitorSoundSource::description() const {
  return "the sound of the default output";
}

bool PulseMonitorSoundSource::start(Sink sink, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = why;
    std::lock_guard<std::mutex> guard(start_mutex_);
    stream_.reset();
    return false;
  };
  pa_threaded_mainloop* loop = nullptr;
  {
    std::lock_guard<std::mutex> guard(start_mutex_);
    if (cancelled_) {
      if (error != nullptr) *error = "the broadcast is stopping";
      return false;
    }
    stream_ = std::make_unique<Stream>();
    loop = stream_->loop = pa_threaded_mainloop_new();
    if (loop == nullptr) {
      stream_.reset();
      if (error != nullptr) *error = pa_strerror(PA_ERR_INTERNAL);
      return false;
    }
    stream_->context = pa_context_new(pa_threaded_mainloop_get_api(loop), "tidelink");
  }
  Stream& s = *stream_;
  if (s.context == nullptr) return fail(pa_strerror(PA_ERR_INTERNAL));
  pa_context_set_state_callback(s.context, Stream::OnContextState, loop);
  if (pa_context_connect(s.context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) {
    return fail(pa_strerror(s.error()));
  }
  pa_threaded_mainloop_lock(loop);
  if (pa_threaded_mainloop_start(loop) < 0) {
    pa_threaded_mainloop_unlock(loop);
    return fail(pa_strerror(PA_ERR_INTERNAL));
  }
  // Until the server has taken the connection and then the stream, or
  // refused either; a cancelStart() signals the loop too. `wait_for`
  // returns the server's error, -1 for a cancel, 0 once `ready` holds.
  auto wait_for = [&](const std::function<bool()>& ready) {
    for (;;) {
      if (ready()) return 0;
      if (const int e = s.broken()) return e;
      if (cancelled_) return -1;
      pa_threaded_mainloop_wait(loop);
    }
  };
  int r = wait_for([&] { return pa_context_get_state(s.context) == PA_CONTEXT_READY; });
  if (r == 0) {
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_S16LE;
    spec.rate = 48000;
    spec.channels = 2;
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.fragsize = kFramesPer10ms48k * 4;
    s.stream = pa_stream_new(s.context, "screen broadcast", &spec, nullptr);
    if (s.stream == nullptr) {
      r = s.error();
    } else {
      pa_stream_set_state_callback(s.stream, Stream::OnStreamState, loop);
      pa_stream_set_read_callback(s.stream, Stream::OnStreamData, loop);
      pa_stream_set_latency_update_callback(s.stream, Stream::OnLatency, loop);
      // The server's timing comes with the data and is interpolated between.
      const auto flags = static_cast<pa_stream_flags_t>(
          PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE);
      r = pa_stream_connect_record(s.stream, "@DEFAULT_MONITOR@", &attr, flags) < 0
              ? s.error()
              : wait_for([&] { return pa_stream_get_state(s.stream) == PA_STREAM_READY; });
    }
  }
  pa_threaded_mainloop_unlock(loop);
  if (r != 0) return fail(r < 0 ? "the broadcast is stopping" : pa_strerror(r));
  thread_.start("pulse-monitor", [this, sink = std::move(sink)] { Run(sink); },
                [loop] {
                  pa_threaded_mainloop_lock(loop);
                  pa_threaded_mainloop_signal(loop, 0);
                  pa_threaded_mainloop_unlock(loop);
                });
  return true;
}

void PulseMonitorSoundSource::cancelStart() {
  cancelled_ = true;
  std::lock_guard<std::mutex> guard(start_mutex_);
  if (!stream_ || stream_->loop == nullptr) return;
  pa_threaded_mainloop_lock(stream_->loop);
  pa_threaded_mainloop_signal(stream_->loop, 0);
  pa_threaded_mainloop_unlock(stream_->loop);
}

void PulseMonitorSoundSource::stop() {
  thread_.stop();
  std::lock_guard<std::mutex> guard(start_mutex_);
  stream_.reset();
}

void PulseMonitorSoundSource::Run(const Sink& sink) {
  Stream& s = *stream_;
  const std::function<bool()> stopping = [this] { return thread_.stopping(); };
  pa_threaded_mainloop_lock(s.loop);
  for (;;) {
    auto sample = MakeSample(48000, kFramesPer10ms48k, 0);
    const int r = s.read(sample->audioData.data(), sample->audioData.size(), stopping);
    if (r != 0) {
      if (r > 0 && !stopping()) ended(std::string("the sound server stopped: ") + pa_strerror(r), false);
      break;
    }
    // The read returns once the buffer is full: its first frame was
    // captured one buffer's length ago, less what still waits in the server.
    const std::optional<pa_usec_t> latency = s.latency(stopping);
    const uint64_t now = HostTimeNow();
    const uint64_t back = 10'000'000 + (latency ? static_cast<uint64_t>(*latency) * 1000 : 0);
    sample->hostTime = latency && now > back ? now - back : now;
    sample->presentationTime = HostTimeSeconds(sample->hostTime);
    pa_threaded_mainloop_unlock(s.loop);
    sink(std::move(sample));
    pa_threaded_mainloop_lock(s.loop);
  }
  pa_threaded_mainloop_unlock(s.loop);
}

}  // namespace platform::replaykit
