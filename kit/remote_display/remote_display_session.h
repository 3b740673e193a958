#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/audio/audio_stream_format.h"
#include "platform/media/pixel_buffer.h"

class LYRRemoteDisplayConfiguration;
class LYRRemoteDisplaySessionFerriteEventDelegate;

// A moment of an audio stream: a running sample count and a host-clock time
// (nanoseconds of the monotonic clock), each valid when its flag is set.
struct LYRAudioTimeStamp {
  static constexpr uint32_t kSampleTimeValid = 1u << 0;
  static constexpr uint32_t kHostTimeValid = 1u << 1;
  double sampleTime = 0;
  uint64_t hostTime = 0;
  uint32_t flags = 0;
};

// One block of non-interleaved float audio that the session lends out: the
// producer fills up to frameCapacity frames and gives it back with
// LYRRemoteDisplaySession::enqueueAudioBuffer. Used by one thread at a time.
class LYRRemoteDisplayAudioBuffer {
 public:
  virtual ~LYRRemoteDisplayAudioBuffer() = default;
  // Float planar at the stream's rate and channel count.
  virtual platform::AudioStreamFormat format() const = 0;
  virtual uint32_t frameCapacity() const = 0;
  // Bytes from one frame of a channel to the next (4: the buffers are
  // non-interleaved floats).
  virtual uint32_t stride() const = 0;
  virtual uint32_t frameLength() const = 0;
  // At most frameCapacity (a larger length is a programming error).
  virtual void setFrameLength(uint32_t frameLength) = 0;
  // One buffer per channel; nullptr once the memory has been handed on.
  virtual const platform::AudioBufferList* audioBufferList() const = 0;
  virtual platform::AudioBufferList* mutableAudioBufferList() = 0;
  virtual float* const* floatChannelData() const = 0;
};

// What producers of picture and sound see of a running mirroring session.
// Every method may be called from any thread; presentation times are on the
// host clock (the monotonic clock).
class LYRRemoteDisplaySession {
 public:
  virtual ~LYRRemoteDisplaySession() = default;

  // A fresh buffer of the video stream's size (video-range NV12) for one
  // frame; the caller owns it. nullptr when none can be made.
  virtual std::shared_ptr<platform::PixelBuffer> createPixelBuffer() = 0;
  // A pooled audio buffer; nullptr when the pool is empty.
  virtual std::unique_ptr<LYRRemoteDisplayAudioBuffer> newAudioBuffer() = 0;
  // `pts`: seconds on the host clock.
  virtual void enqueueVideoFrame(std::shared_ptr<platform::PixelBuffer> buffer, double pts) = 0;
  // Copies `frames` frames of non-interleaved float audio into pool buffers.
  virtual void enqueueAudioBuffer(const platform::AudioBufferList& buffers, uint32_t frames,
                                  const LYRAudioTimeStamp& pts) = 0;
  // Takes the audio of a buffer from newAudioBuffer (others are copied).
  virtual void enqueueAudioBuffer(LYRRemoteDisplayAudioBuffer& buffer,
                                  const LYRAudioTimeStamp& pts) = 0;
  // `frames` frames of sound at the stream's rate were dropped after the
  // audio last enqueued, and the sound goes on after the gap: the stream's
  // clock skips exactly that much there. Called by the producer that
  // enqueues, in order with its audio.
  virtual void reportDroppedAudio(uint32_t frames) = 0;

  virtual std::shared_ptr<LYRRemoteDisplayConfiguration> configuration() const = 0;
  // Milliseconds: the value last applied (see setTargetDelay).
  virtual int32_t targetDelay() const = 0;
  // Changes the playout delay while streaming when both streams were granted
  // adaptive playout delay; otherwise logs and keeps the old value.
  virtual void setTargetDelay(int32_t milliseconds) = 0;

  // Called once, on the main thread, when the running session breaks for
  // good (an encoder failed after the start); its owner then drops it.
  virtual void setRuntimeFailureHandler(std::function<void()> handler) { (void)handler; }

  // The event delegate (held weakly) and the statistics window; the setters
  // take effect in call order. A window that ends sends the delegate one
  // report per medium; beginning an open window or ending a closed one does
  // nothing. A session without a streaming sender keeps no delegate and
  // reports nothing.
  virtual std::shared_ptr<LYRRemoteDisplaySessionFerriteEventDelegate> eventDelegate() const {
    return nullptr;
  }
  virtual void setEventDelegate(std::weak_ptr<LYRRemoteDisplaySessionFerriteEventDelegate> delegate) {
    (void)delegate;
  }
  virtual void beginAudioVideoStatsLogging() {}
  virtual void endAudioVideoStatsLogging() {}
};

// A session on its way up, from the OFFER going out to its stack running.
// Made for the configuration the OFFER describes (the same object, which
// the ANSWER completes); work that does not depend on the answer may start
// at once. Main thread; dropping it stops and releases whatever started,
// and its completion is then never called.
class LYRRemoteDisplayPendingSession {
 public:
  using Completion = std::function<void(std::shared_ptr<LYRRemoteDisplaySession>)>;
  virtual ~LYRRemoteDisplayPendingSession() = default;
  // Once the ANSWER completed the configuration: builds the session
  // without blocking the caller for longer than the check of the
  // configuration, then calls `done` once on the main thread with it, or
  // with nullptr when it could not start. At most one call.
  virtual void start(Completion done) = 0;
};
