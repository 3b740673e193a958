#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kit/remote_display/remote_display_session.h"
#include "kit/remote_display/remote_display_session_ferrite_event_delegate.h"

// The mirroring session over the streaming sender. Creating it starts the
// runtime once per process, then builds the stack on the session's own IO
// thread "lyra.cast.io" (environment, transport sender over UDP to the
// receiver, cast sender, the video and audio streams the receiver accepted).
// `create` waits for it, for at most kInitTimeout; `prepare` (what the
// channel uses) starts the threads and the work that does not depend on the
// answer while the OFFER is out, and hands the session over in a posted
// completion, so the main thread never waits for the stack. Frames and audio come
// in from any thread; their host-clock times are mapped onto the runtime's
// clock. Releasing the session tears the stack down on the IO thread, in
// order, and stops the threads; the release is moved to the main thread if
// it happens on one of the session's own threads (which cannot join
// themselves).
class LYRRemoteDisplaySessionFerriteImpl : public LYRRemoteDisplaySession {
 public:
  // The creator's longest wait for the stack to come up.
  static constexpr int kInitTimeoutSeconds = 10;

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
  // session needs whatever the receiver answers: NSS, the encoder library
  // and the sound encoder's tables (a first open at `sampleRate` and
  // `channels`). Called as a receiver is being connected, well before the
  // OFFER; returns at once. A session that starts meanwhile does what is
  // not done yet itself (each part may run on two threads at once). The
  // thread is joined at process exit, before the runtime's teardown.
  static void warmUp(double sampleRate, int channels);
  // For the benchmark: every session started from now on sends video at
  // this fixed bit rate (bits per second) whatever its configuration says;
  // 0 goes back to the configuration's limits.
  static void setFixedVideoBitrateForTesting(int32_t bitsPerSecond);
  // The H.264 encoder is linked in, so mirroring is always possible here.
  static bool loadVideoToolbox() { return true; }
  // The one-time start of the runtime (at-exit manager, command line from
  // getFerriteArguments, logging, power and memory-pressure monitors). It
  // also registers the runtime's teardown at process exit: the power
  // monitor, then the memory-pressure monitor are deleted, then the at-exit
  // manager, which runs the runtime's at-exit work.
  static void initializeFerrite();
  // The runtime's command line: the program name (empty), then the words of
  // the string the logger's host gives under "ferrite_args" when asked for
  // component 1's configuration (split at white space), if any.
  static std::vector<std::string> getFerriteArguments();

  ~LYRRemoteDisplaySessionFerriteImpl() override;

  std::shared_ptr<platform::PixelBuffer> createPixelBuffer() override;
  std::unique_ptr<LYRRemoteDisplayAudioBuffer> newAudioBuffer() override;
  void enqueueVideoFrame(std::shared_ptr<platform::PixelBuffer> buffer, double pts) override;
  void enqueueAudioBuffer(const platform::AudioBufferList& buffers, uint32_t frames,
                          const LYRAudioTimeStamp& pts) override;
  void enqueueAudioBuffer(LYRRemoteDisplayAudioBuffer& buffer, const LYRAudioTimeStamp& pts) override;
  std::shared_ptr<LYRRemoteDisplayConfiguration> configuration() const override;
  int32_t targetDelay() const override { return target_delay_.load(); }
  void setTargetDelay(int32_t milliseconds) override;
  void setRuntimeFailureHandler(std::function<void()> handler) override;

  // The event delegate (held weakly) and the statistics window; the setters
  // take effect on the IO thread, in call order. A window that ends sends the
  // delegate one report per medium; beginning an open window or ending a
  // closed one does nothing.
  std::shared_ptr<LYRRemoteDisplaySessionFerriteEventDelegate> eventDelegate() const;
  void setEventDelegate(std::weak_ptr<LYRRemoteDisplaySessionFerriteEventDelegate> delegate);
  void beginAudioVideoStatsLogging();
  void endAudioVideoStatsLogging();

  // For tests: which parts of the streaming stack are still alive, seen on
  // the IO thread before the teardown and after each of its steps.
  struct TeardownView {
    bool statisticsWindowOpen = false;
    bool statisticsSubscribers = false;  // per medium, and the offset estimator
    bool eventDelegateRegistered = false;
    bool eventSubscriber = false;
    bool audioThread = false;
    bool sender = false;
    bool transport = false;
    bool audioBusPool = false;
    bool frameInputs = false;  // video and audio
    bool environment = false;
  };
  // Set before the session is released.
  void setTeardownWitnessForTesting(std::function<void(const TeardownView&)> witness);

  class Session;
  class Pending;

 private:
  explicit LYRRemoteDisplaySessionFerriteImpl(std::unique_ptr<Session> impl);
  // Wraps a started core; released as `create` describes.
  static std::shared_ptr<LYRRemoteDisplaySession> Wrap(std::unique_ptr<Session> session);

  std::unique_ptr<Session> impl_;
  std::weak_ptr<LYRRemoteDisplaySession> self_;
  std::atomic<int32_t> target_delay_{0};
};
