#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kit/remote_display/remote_display_session.h"
#include "kit/remote_display/remote_display_session_ferrite_event_delegate.h"

class StreamingStack;
struct StreamingStackTeardownView;

// The mirroring session over the streaming sender: what the kit and the
// producers call. Creating it starts the runtime once per process
// (FerriteRuntime), then has its StreamingStack build the stack on the
// stack's own IO thread. `create` waits for it, for at most kInitTimeout;
// `prepare` (what the channel uses) starts the threads and the work that
// does not depend on the answer while the OFFER is out, and hands the
// session over in a posted completion, so the main thread never waits for
// the stack. Frames and audio come in from any thread; their host-clock
// times are mapped onto the runtime's clock. Releasing the session tears the
// stack down; the release is moved to the main thread if it happens on one
// of the stack's own threads (which cannot join themselves).
class LYRRemoteDisplaySessionFerriteImpl : public LYRRemoteDisplaySession {
 public:
  // The creator's longest wait for the stack to come up.
  static constexpr int kInitTimeoutSeconds = 10;
  using TeardownView = StreamingStackTeardownView;

  // nullptr when the configuration's address is not an IP literal, no stream
  // was accepted, the keys were not random, or the stack failed to start
  // (or did not start in time).
  static std::shared_ptr<LYRRemoteDisplaySession> create(
      const std::shared_ptr<LYRRemoteDisplayConfiguration>& configuration);
  // The same without waiting: called on the main thread as the OFFER for
  // `configuration` goes out. The session's threads start at once and bring
  // up NSS, the encoder library and the sound encoder; start() then builds
  // the stack on the IO thread and completes on the main thread (nullptr in
  // the cases where create gives nullptr). nullptr when the configuration's
  // keys are not random.
  static std::unique_ptr<LYRRemoteDisplayPendingSession> prepare(
      const std::shared_ptr<LYRRemoteDisplayConfiguration>& configuration);
  // Brings up, once per process and on a thread of its own, what every
  // session needs whatever the receiver answers, the sound encoder opened at
  // `sampleRate` and `channels` (FerriteRuntime::warmUp). Called as a
  // receiver is being connected, well before the OFFER; returns at once.
  static void warmUp(double sampleRate, int channels);
  // For the benchmark: every session started from now on sends video at
  // this fixed bit rate (bits per second) whatever its configuration says;
  // 0 goes back to the configuration's limits.
  static void setFixedVideoBitrateForTesting(int32_t bitsPerSecond);
  // Whether the media library's H.264 encoder entry points load (the glue
  // opens them at run time; they may be absent). Without them no session
  // could encode video, so remote display is not offered at all.
  static bool loadVideoToolbox();
  // The runtime's one-time start and its command line (FerriteRuntime).
  static void initializeFerrite();
  static std::vector<std::string> getFerriteArguments();

  ~LYRRemoteDisplaySessionFerriteImpl() override;

  std::shared_ptr<platform::PixelBuffer> createPixelBuffer() override;
  std::unique_ptr<LYRRemoteDisplayAudioBuffer> newAudioBuffer() override;
  void enqueueVideoFrame(std::shared_ptr<platform::PixelBuffer> buffer, double pts) override;
  void enqueueAudioBuffer(const platform::AudioBufferList& buffers, uint32_t frames,
                          const LYRAudioTimeStamp& pts) override;
  void enqueueAudioBuffer(LYRRemoteDisplayAudioBuffer& buffer, const LYRAudioTimeStamp& pts) override;
  void reportDroppedAudio(uint32_t frames) override;
  std::shared_ptr<LYRRemoteDisplayConfiguration> configuration() const override;
  int32_t targetDelay() const override { return target_delay_.load(); }
  void setTargetDelay(int32_t milliseconds) override;
  void setRuntimeFailureHandler(std::function<void()> handler) override;

  // The setters take effect on the IO thread, in call order.
  std::shared_ptr<LYRRemoteDisplaySessionFerriteEventDelegate> eventDelegate() const override;
  void setEventDelegate(std::weak_ptr<LYRRemoteDisplaySessionFerriteEventDelegate> delegate) override;
  void beginAudioVideoStatsLogging() override;
  void endAudioVideoStatsLogging() override;

  // For tests: sees the stack's teardown step by step. Set before the
  // session is released.
  void setTeardownWitnessForTesting(std::function<void(const TeardownView&)> witness);

  class Pending;

 private:
  explicit LYRRemoteDisplaySessionFerriteImpl(std::unique_ptr<StreamingStack> stack);
  // Wraps a started stack; released as `create` describes.
  static std::shared_ptr<LYRRemoteDisplaySession> Wrap(std::unique_ptr<StreamingStack> stack);

  std::unique_ptr<StreamingStack> stack_;
  std::weak_ptr<LYRRemoteDisplaySession> self_;
  std::atomic<int32_t> target_delay_{0};
};
