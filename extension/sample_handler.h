#ifndef EXTENSION_SAMPLE_HANDLER_H_
#define EXTENSION_SAMPLE_HANDLER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "extension/audio_ring.h"
#include "extension/video_processor.h"
#include "kit/channel/device_manager.h"
#include "kit/discovery/device_scanner.h"
#include "kit/remote_display/remote_display_channel.h"
#include "platform/dispatch/memory_pressure_source.h"
#include "platform/dispatch/semaphore.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/dispatch/timer_source.h"
#include "platform/replaykit/broadcast_sample.h"
#include "platform/runloop/timer.h"

namespace platform {
class UserDefaults;
}
class LYRRemoteDisplayAudioInput;
class LYRRemoteDisplaySession;
class LYRRemoteDisplaySessionFerriteEventDelegate;

// The broadcast extension's handler: reads the person's settings from the
// shared store, finds the chosen receiver, connects, launches the mirroring
// application, negotiates a session and feeds it every screen frame and the
// app sound until the broadcast ends.
//
// Threads: the host calls create (init) and the broadcast methods from one
// serial host thread, never main; every kit object (scanner, device manager,
// channel) lives on the main thread and every delegate call arrives there.
// Video runs on "processVideoQueue" (one frame in flight under a one-permit
// semaphore), app sound on "processAudioProducerQueue" (into the ring) and
// a timer on "processAudioConsumerQueue" (out of it). The session is
// published atomically: each sample loads it once. Owned by the host.
class SampleHandler : public platform::replaykit::BroadcastSampleHandler,
                      public LYRDeviceScannerListener,
                      public LYRDeviceManagerDelegate,
                      public LYRRemoteDisplayChannelDelegate,
                      public std::enable_shared_from_this<SampleHandler> {
 public:
  // The receiver application that mirrors.
  static constexpr const char* kMirroringApplicationID = "0F5096E8";
  static constexpr const char* kClientPackageName = "com.beamtide.tidelink";
  // The consumer's tick: 1024 frames at 44,100 frames per second.
  static constexpr int64_t kAudioTickNanoseconds = 23'219'954;
  // Sound older than this is dropped rather than played late.
  static constexpr double kMaxAudioDepthSeconds = 0.25;
  // Below this much free memory the resampler path drops frames.
  static constexpr uint64_t kMinimumAvailableMemory = 19'000'000;

  // The settings read from the shared store, with the fallbacks applied.
  struct Settings {
    std::optional<std::string> deviceID;
    std::optional<std::string> friendlyName;
    bool audio = false;
    int32_t resolution = 720;
    int32_t framerate = 15;
    int32_t delay = 25;
    std::string filterName = "linear";
    bool analyticsEnabled = false;
  };
  static Settings ReadSettings(const platform::UserDefaults* store);

  // The functions here must stay callable until the handler is gone, which
  // may be a little after its owner let go: queued work holds it until done.
  struct Options {
    VideoProcessor::Path videoPath = VideoProcessor::Path::kResampler;
    // Tests tick the audio consumer by hand (consumeAudioForTesting) and
    // keep its timer from running.
    bool manualAudioTicks = false;
    // The host clock in nanoseconds; default: the monotonic clock.
    std::function<uint64_t()> hostClock;
    // Free memory in bytes; default: the platform's count.
    std::function<uint64_t()> availableMemory;
    // One line for the person at each step (found, connected, streaming,
    // stopped). Called on the main thread.
    std::function<void(const std::string&)> status;
    // The scanner; default: the real one on the main loop.
    std::function<std::shared_ptr<LYRDeviceScanner>()> makeScanner;
    // Sessions; default: the channel's own.
    LYRRemoteDisplaySessionFactory sessionFactory;
    // Device managers; default: LYRDeviceManager::create.
    std::function<std::shared_ptr<LYRDeviceManager>(std::shared_ptr<LYRDevice>)> makeDeviceManager;
  };

  // The handler's init: settings from the shared store "group.beamtide",
  // queues, semaphore, the suspended audio timer and the memory-pressure
  // source.
  static std::shared_ptr<SampleHandler> create(Options options);
  static std::shared_ptr<SampleHandler> create();
  ~SampleHandler() override;

  const Settings& settings() const { return settings_; }

  // --- Broadcast (host thread).
  void broadcastStarted() override;
  void broadcastFinished() override;
  void processSampleBuffer(const std::shared_ptr<const platform::replaykit::BroadcastSample>& sample,
                           platform::replaykit::SampleBufferType type) override;

  // --- Scanner, device manager, channel (main thread).
  void deviceDidComeOnline(const std::shared_ptr<LYRDevice>& device) override;
  void deviceManagerDidConnect(LYRDeviceManager& manager) override;
  void deviceManagerDidConnectToCastApplication(LYRDeviceManager& manager,
                                                const std::optional<LYRApplicationMetadata>& metadata,
                                                const std::optional<std::string>& sessionID,
                                                bool launchedApplication) override;
  void deviceManagerDidFailToConnectWithError(LYRDeviceManager& manager,
                                              const std::shared_ptr<LYRError>& error) override;
  void deviceManagerDidDisconnectWithError(LYRDeviceManager& manager,
                                           const std::shared_ptr<LYRError>& error) override;
  void deviceManagerDidDisconnectFromApplicationWithError(
      LYRDeviceManager& manager, const std::shared_ptr<LYRError>& error) override;
  void deviceManagerDidFailToConnectToApplicationWithError(
      LYRDeviceManager& manager, const std::shared_ptr<LYRError>& error) override;
  void remoteDisplayChannelDidConnect(const std::shared_ptr<LYRRemoteDisplayChannel>& channel) override;
  void remoteDisplayChannelDidBeginSession(
      const std::shared_ptr<LYRRemoteDisplayChannel>& channel,
      const std::shared_ptr<LYRRemoteDisplaySession>& session) override;
  void remoteDisplayChannelDeviceRejectedConfiguration(
      const std::shared_ptr<LYRRemoteDisplayChannel>& channel,
      const std::shared_ptr<LYRRemoteDisplayConfiguration>& configuration,
      const std::shared_ptr<LYRError>& error) override;

  // Stops the receiver application and leaves (main thread).
  void disconnect();

  // Any thread.
  std::shared_ptr<LYRRemoteDisplaySession> remoteDisplaySession() const {
    return session_.load();
  }
  bool memoryAvailable() const;
  // Frames in the audio ring now.
  int64_t bufferInhalt() const;

  // For tests: a session begun as the channel would hand it over (main).
  void beginSessionForTesting(const std::shared_ptr<LYRRemoteDisplaySession>& session) {
    beginStreaming(session);
  }
  // For tests: one consumer tick at once, on the consumer queue.
  void consumeAudioForTesting();
  void drainQueuesForTesting();
  // A memory-pressure event as the kernel would raise it.
  void memoryPressureForTesting() { onMemoryPressure(); }

 private:
  explicit SampleHandler(Options options);
  void init();

  void setSession(std::shared_ptr<LYRRemoteDisplaySession> session, const std::string& why);
  void beginStreaming(const std::shared_ptr<LYRRemoteDisplaySession>& session);
  void report(const std::string& line) const;

  void processVideo(std::shared_ptr<const platform::replaykit::BroadcastSample> sample,
                    std::shared_ptr<LYRRemoteDisplaySession> session);
  void processAudio(const platform::replaykit::BroadcastSample& sample);
  void consumeAudio();
  void onMemoryPressure();

  Options options_;
  Settings settings_;

  // Main thread.
  std::shared_ptr<LYRDeviceScanner> scanner_;
  std::shared_ptr<LYRDeviceManager> device_manager_;
  std::shared_ptr<LYRRemoteDisplayChannel> channel_;
  std::optional<std::string> session_id_;
  bool finished_ = false;

  std::atomic<std::shared_ptr<LYRRemoteDisplaySession>> session_;

  // Video.
  std::shared_ptr<platform::dispatch::SerialQueue> video_queue_;
  platform::dispatch::Semaphore video_semaphore_{1};
  std::unique_ptr<VideoProcessor> video_;  // used on the video queue only

  // Audio: the producer writes the ring, the consumer reads it.
  std::shared_ptr<platform::dispatch::SerialQueue> audio_producer_queue_;
  std::shared_ptr<platform::dispatch::SerialQueue> audio_consumer_queue_;
  std::unique_ptr<platform::dispatch::TimerSource> audio_timer_;
  std::atomic<bool> audio_timer_resumed_{false};
  std::atomic<std::shared_ptr<AudioRing>> ring_;
  // A format change seen by the producer, for the consumer to apply.
  std::mutex pending_format_mutex_;
  std::optional<platform::AudioStreamFormat> pending_format_;
  // Consumer's own.
  std::unique_ptr<LYRRemoteDisplayAudioInput> audio_input_;
  std::vector<uint8_t> audio_block_;
  uint64_t drain_origin_ = 0;
  uint64_t drained_frames_ = 0;

  // Writes each session's statistics, per medium, as status lines when its
  // statistics window closes (at the session's end). Main thread.
  std::shared_ptr<LYRRemoteDisplaySessionFerriteEventDelegate> statistics_reporter_;
  // Closes and reopens the statistics window every kStatisticsSeconds, so
  // each window's figures are written while the session still runs.
  std::shared_ptr<platform::Timer> statistics_timer_;
  static constexpr int kStatisticsSeconds = 2;

  // Memory gate.
  std::unique_ptr<platform::dispatch::MemoryPressureSource> pressure_source_;
  std::atomic<bool> low_memory_{false};
  std::atomic<bool> pressure_paused_{false};
};

#endif  // EXTENSION_SAMPLE_HANDLER_H_
