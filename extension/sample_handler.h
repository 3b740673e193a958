#ifndef EXTENSION_SAMPLE_HANDLER_H_
#define EXTENSION_SAMPLE_HANDLER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "extension/audio_feed.h"
#include "extension/broadcast_settings.h"
#include "extension/receiver_connection.h"
#include "extension/shared_slot.h"
#include "extension/video_feed.h"
#include "extension/video_processor.h"
#include "platform/analytics/analytics.h"
#include "platform/replaykit/broadcast_sample.h"

class LYRRemoteDisplaySession;

// The broadcast extension's handler: reads the person's settings from the
// shared store and ties three parts together: the receiver connection
// (main thread: scanner, device manager, channel, session), the video feed
// and the audio feed, which it hands every sample while a session runs.
//
// Threads: the host calls create (init) and the broadcast methods from one
// serial host thread, never main; the connection lives on the main thread.
// The session is published atomically: each sample loads it once. Owned by
// the host.
class SampleHandler : public platform::replaykit::BroadcastSampleHandler,
                      public std::enable_shared_from_this<SampleHandler> {
 public:
  static constexpr const char* kMirroringApplicationID = ReceiverConnection::kMirroringApplicationID;
  static constexpr const char* kClientPackageName = ReceiverConnection::kClientPackageName;
  static constexpr int64_t kAudioTickNanoseconds = AudioFeed::kTickNanoseconds;
  static constexpr double kMaxAudioDepthSeconds = AudioFeed::kMaxDepthSeconds;
  static constexpr uint64_t kMinimumAvailableMemory = VideoFeed::kMinimumAvailableMemory;

  using Settings = BroadcastSettings;
  static Settings ReadSettings(const platform::UserDefaults* store) {
    return BroadcastSettings::Read(store);
  }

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
    // The receiver connection's own (its functions are called on the main
    // thread); its `session` hears each session after the handler, which
    // hands it to the feeds.
    ReceiverConnection::Options connection;
  };

  // The handler's init: settings from the shared store "group.beamtide",
  // the connection and the two feeds (queues, semaphore, the suspended
  // audio timer and the memory-pressure source).
  static std::shared_ptr<SampleHandler> create(Options options);
  static std::shared_ptr<SampleHandler> create();
  ~SampleHandler() override;

  const Settings& settings() const { return settings_; }

  // --- Broadcast (host thread).
  // Starts the scan on the main thread and, here, the analytics facility.
  void broadcastStarted() override;
  void broadcastFinished() override;
  // Passed on to the connection, which says sound only while it flows.
  void broadcastSoundChanged(bool running, const std::string& why) override;
  void processSampleBuffer(const std::shared_ptr<const platform::replaykit::BroadcastSample>& sample,
                           platform::replaykit::SampleBufferType type) override;

  // Main thread: the scanner's listener (for the benchmark, which hands a
  // receiver over without a scan) and the receiver connection.
  void deviceDidComeOnline(const std::shared_ptr<LYRDevice>& device) {
    connection_->deviceDidComeOnline(device);
  }
  const std::shared_ptr<ReceiverConnection>& connection() const { return connection_; }

  // Any thread.
  std::shared_ptr<LYRRemoteDisplaySession> remoteDisplaySession() const {
    return session_.load();
  }
  bool memoryAvailable() const { return video_->memoryAvailable(); }
  // Frames in the audio ring now.
  int64_t bufferInhalt() const { return audio_->buffered(); }
  const std::shared_ptr<VideoFeed>& videoFeed() const { return video_; }
  // The program's usage-analytics facility: local only, started at the
  // broadcast's start. Host thread.
  const platform::analytics::Analytics& analytics() const { return analytics_; }

  // For tests: a session begun as the channel would hand it over (main).
  void beginSessionForTesting(const std::shared_ptr<LYRRemoteDisplaySession>& session) {
    connection_->beginStreaming(session);
  }
  // For tests: one consumer tick at once, on the consumer queue.
  void consumeAudioForTesting() { audio_->tickForTesting(); }
  void drainQueuesForTesting();
  // A memory-pressure event as the kernel would raise it.
  void memoryPressureForTesting() { video_->onMemoryPressure(); }

 private:
  explicit SampleHandler(Options options);
  void init();
  void setSession(std::shared_ptr<LYRRemoteDisplaySession> session);
  // Starts the analytics facility and switches its collection with the
  // store's "analyticsEnabled", read now (absent: off).
  void initAnalytics();

  Options options_;
  Settings settings_;

  std::shared_ptr<ReceiverConnection> connection_;  // main thread
  SharedSlot<LYRRemoteDisplaySession> session_;
  std::shared_ptr<VideoFeed> video_;
  std::shared_ptr<AudioFeed> audio_;
  platform::analytics::Analytics analytics_{"tidelink"};  // host thread
};

#endif  // EXTENSION_SAMPLE_HANDLER_H_
