#ifndef PLATFORM_REPLAYKIT_BROADCAST_SAMPLE_H_
#define PLATFORM_REPLAYKIT_BROADCAST_SAMPLE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/audio_stream_format.h"
#include "platform/media/pixel_buffer.h"

namespace platform::replaykit {

// What a broadcast delivers: screen frames, the sound of the apps, the
// microphone (never delivered here).
enum class SampleBufferType : int { kVideo = 1, kAudioApp = 2, kAudioMic = 3 };

// One sample buffer handed to the broadcast handler. Video: one picture
// (full-range NV12, 420f) with its presentation time and the orientation the
// screen was held in (EXIF numbering: 1 upright, 3 upside down, 6 and 8
// sideways; absent for a desktop screen). Audio: interleaved linear PCM in
// one buffer, with the host time of its first frame. Immutable once handed
// over; shared between the host thread and the handler's queues.
struct BroadcastSample {
  // Samples in the buffer (1 for a screen frame); a handler takes only what
  // it understands.
  int numSamples = 1;
  bool valid = true;
  bool dataReady = true;
  // Seconds of the host clock (CLOCK_MONOTONIC).
  double presentationTime = 0;

  std::shared_ptr<PixelBuffer> imageBuffer;
  std::optional<int> orientation;

  AudioStreamFormat audioFormat;
  uint32_t audioFrames = 0;
  // Nanoseconds of the host clock at the first frame.
  uint64_t hostTime = 0;
  // Interleaved frames, audioFrames × bytes_per_frame bytes.
  std::vector<uint8_t> audioData;

  // The audio as a one-buffer list pointing into audioData (empty without
  // audio).
  AudioBufferList audioBufferList() const {
    if (audioData.empty()) return {};
    return {{audioFormat.channels_per_frame, static_cast<uint32_t>(audioData.size()),
             const_cast<uint8_t*>(audioData.data())}};
  }
};

// The host clock: nanoseconds of CLOCK_MONOTONIC, the clock every
// presentation time of a broadcast is on.
uint64_t HostTimeNow();
inline double HostTimeSeconds(uint64_t ns) { return static_cast<double>(ns) / 1e9; }

// The broadcast handler the host drives. The host makes every call from one
// serial thread of its own, never from the main thread.
class BroadcastSampleHandler {
 public:
  virtual ~BroadcastSampleHandler() = default;
  virtual void broadcastStarted() {}
  virtual void broadcastPaused() {}
  virtual void broadcastResumed() {}
  virtual void broadcastFinished() {}
  // The desktop's sound source: running once it has started, not running
  // when it could not start or has ended by itself (`why`, a line for the
  // person; empty when no sound was asked for). Told after
  // broadcastStarted and at every change, on the host thread.
  virtual void broadcastSoundChanged(bool /*running*/, const std::string& /*why*/) {}
  virtual void processSampleBuffer(const std::shared_ptr<const BroadcastSample>& sample,
                                   SampleBufferType type) = 0;
};

}  // namespace platform::replaykit

#endif  // PLATFORM_REPLAYKIT_BROADCAST_SAMPLE_H_
