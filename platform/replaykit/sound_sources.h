#ifndef PLATFORM_REPLAYKIT_SOUND_SOURCES_H_
#define PLATFORM_REPLAYKIT_SOUND_SOURCES_H_

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/replaykit/screen_source.h"
#include "platform/replaykit/source_thread.h"

namespace platform::replaykit {

// Interleaved signed 16-bit stereo at `rate`: the layout both sound sources
// deliver, as desktop sound servers usually do.
AudioStreamFormat Interleaved16Stereo(double rate);

// A steady tone for tests and the demo: a sine of `frequency` Hz at 48 kHz,
// delivered in 10 ms buffers at real-time pace with host times.
class SineSoundSource : public SampleSource {
 public:
  explicit SineSoundSource(double frequency = 440.0, double rate = 48000.0);
  ~SineSoundSource() override;
  bool start(Sink sink, std::string* error) override;
  void stop() override;
  std::string description() const override;

 private:
  void Run(const Sink& sink);
  const double frequency_;
  const double rate_;
  SourceThread thread_;
};

// What the desktop plays: the default output's monitor through the sound
// server (PulseAudio, or PipeWire's server for the same protocol), 48 kHz
// stereo in 10 ms buffers, each stamped with when its first frame was
// captured (the read's time less the buffer and what the server still
// holds). start() waits for the server to take the stream, and fails when
// none answers or it refuses; a server that goes away later ends the
// source. cancelStart() cuts short a start waiting on a server that
// accepted the connection and never answers.
class PulseMonitorSoundSource : public SampleSource {
 public:
  PulseMonitorSoundSource();
  ~PulseMonitorSoundSource() override;
  bool start(Sink sink, std::string* error) override;
  void stop() override;
  void cancelStart() override;
  std::string description() const override;

 private:
  struct Stream;
  void Run(const Sink& sink);

  // Set by cancelStart(): fails every start from then on. A start waits
  // holding the loop's lock and reads it there, so it is never read under
  // `start_mutex_`, which cancelStart() holds while it takes that lock.
  std::atomic<bool> cancelled_{false};
  // Guards `stream_` being made or dropped against cancelStart(), which
  // wakes a start waiting on its loop. start() never holds it while it
  // holds the loop's lock.
  std::mutex start_mutex_;
  std::unique_ptr<Stream> stream_;
  SourceThread thread_;
};

}  // namespace platform::replaykit

#endif  // PLATFORM_REPLAYKIT_SOUND_SOURCES_H_
