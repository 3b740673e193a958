#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "base/callback.h"
#include "base/threading/thread.h"
#include "kit/remote_display/media_timeline.h"
#include "media/cast/cast_config.h"
#include "media/cast/cast_environment.h"
#include "media/cast/sender/cast_sender.h"
#include "media/cast/logging/logging_defines.h"
#include "media/cast/net/cast_transport_sender.h"
#include "net/ip_endpoint.h"

class AudioBusPool;
class CastEventSubscriber;
class LYRRemoteDisplayConfiguration;
class LYRRemoteDisplaySession;
class LYRRemoteDisplaySessionFerriteEventDelegate;

namespace media::cast {
class ReceiverTimeOffsetEstimatorImpl;
class StatsEventSubscriber;
}  // namespace media::cast

// For tests: which parts of a StreamingStack are still alive, seen on its IO
// thread before the teardown and after each of its steps.
struct StreamingStackTeardownView {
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

// One mirroring session's streaming stack, shared by the creator's thread,
// the producers and the stack's own IO thread "lyra.cast.io" (with its audio
// thread "lyra.cast.audio"): the environment, the transport sender over UDP
// to the receiver, the cast sender with the streams the receiver accepted,
// the statistics and event subscribers. Everything the stack owns is made
// and destroyed on the IO thread; producers only call the frame inputs,
// which post there. Destroying it tears the stack down on the IO thread, in
// order, and stops the threads; it must not be destroyed on one of them.
// It knows nothing of the runtime's process-wide start (done before) nor of
// the kit's session object that owns it.
class StreamingStack {
 public:
  // The sound's bit rate, announced in the OFFER and given to its encoder.
  static constexpr int kAudioBitrate = 128000;

  using TeardownView = StreamingStackTeardownView;

  // Every stack started from now on sends video at this fixed bit rate
  // (bits per second) whatever its configuration says; 0 (or less) goes
  // back to the configuration's limits.
  static void setFixedVideoBitrate(int32_t bitsPerSecond);

  explicit StreamingStack(std::shared_ptr<LYRRemoteDisplayConfiguration> configuration);
  ~StreamingStack();
  StreamingStack(const StreamingStack&) = delete;
  StreamingStack& operator=(const StreamingStack&) = delete;

  // On the creator's thread, while the OFFER is out: starts the IO thread,
  // which starts the audio thread and brings up what every stack needs
  // whatever the answer (NSS, the encoder library, the sound encoder's
  // tables; the last on the audio thread, alongside). False when the IO
  // thread did not start.
  bool Prepare();
  // On the creator's thread once the ANSWER completed the configuration:
  // checks it, prepares (unless done already) and posts the stack's
  // construction. False (nothing posted) on a configuration that cannot
  // start or a thread that did not.
  bool Begin();
  // The outcome, once, on the IO thread (or on the creator's thread when
  // Begin failed). Set before Begin.
  void SetFinishedHandler(std::function<void(bool)> handler) { finished_handler_ = std::move(handler); }
  // On the creator's thread: builds the stack and waits, for at most
  // `timeout_seconds`, for it. False on any failure.
  bool Start(int timeout_seconds);

  // Called once, on the main thread, when an encoder fails after the start.
  void SetFailureHandler(std::function<void()> handler);
  // Set before the stack is destroyed; called on the IO thread.
  void SetTeardownWitness(std::function<void(const TeardownView&)> witness) {
    teardown_witness_ = std::move(witness);
  }

  // Posted to the IO thread, in call order; nothing once it has stopped.
  void PostSetTargetDelay(int32_t ms);
  // The subscriber forwards to `delegate` with `session` as the events'
  // session; an expired delegate unregisters it.
  void PostSetEventDelegate(std::weak_ptr<LYRRemoteDisplaySession> session,
                            std::weak_ptr<LYRRemoteDisplaySessionFerriteEventDelegate> delegate);
  // A window that ends sends the delegate one report per medium; beginning
  // an open window or ending a closed one does nothing.
  void PostBeginStats();
  void PostEndStats();
  // Read on the IO thread's behalf by any thread; nullptr before the stack
  // is up or once it is torn down.
  std::shared_ptr<LYRRemoteDisplaySessionFerriteEventDelegate> EventDelegate() const;

  // The inputs and the pool never change between the end of the start and
  // the teardown; the lock orders their publication for the producers.
  scoped_refptr<media::cast::VideoFrameInput> VideoInput();
  scoped_refptr<media::cast::AudioFrameInput> AudioInput();
  std::shared_ptr<AudioBusPool> Pool();

  bool OnStackThread() const;
  MediaTimeline& timeline() { return timeline_; }
  const std::shared_ptr<LYRRemoteDisplayConfiguration>& configuration() const { return configuration_; }
  double audioSampleRate() const { return audio_sample_rate_; }

 private:
  void PrepareOnIO(double sample_rate, int channels);
  void Initialize();
  void TearDownOnIO();
  void Witness();
  void OnTransportStatus(media::cast::CastTransportStatus status);
  void OnVideoStatus(media::cast::OperationalStatus status);
  void OnAudioStatus(media::cast::OperationalStatus status);
  void LogRawTransportEvents(const std::vector<media::cast::PacketEvent>& packets,
                             const std::vector<media::cast::FrameEvent>& frames);
  void SetTargetDelayOnIO(int32_t ms);
  void PostToIO(const char* name, base::Closure task);
  void SetEventDelegateOnIO(std::weak_ptr<LYRRemoteDisplaySession> session,
                            std::weak_ptr<LYRRemoteDisplaySessionFerriteEventDelegate> delegate);
  void BeginStatsOnIO();
  void EndStatsOnIO();
  bool Finished();
  void Record(bool success);
  void ReportIfBroken(media::cast::OperationalStatus status);

  base::Thread io_thread_;
  base::Thread audio_thread_;
  MediaTimeline timeline_;
  const std::shared_ptr<LYRRemoteDisplayConfiguration> configuration_;
  const double audio_sample_rate_;
  // Set by Begin, before the stack's construction is posted.
  bool expect_audio_ = false;
  bool expect_video_ = false;
  net::IPEndPoint remote_end_point_;
  std::function<void(bool)> finished_handler_;

  // IO thread.
  scoped_refptr<media::cast::CastEnvironment> environment_;
  scoped_ptr<media::cast::CastTransportSender> transport_sender_;
  scoped_ptr<media::cast::CastSender> sender_;

  std::unique_ptr<media::cast::ReceiverTimeOffsetEstimatorImpl> offset_estimator_;
  std::unique_ptr<media::cast::StatsEventSubscriber> audio_stats_;
  std::unique_ptr<media::cast::StatsEventSubscriber> video_stats_;
  std::unique_ptr<CastEventSubscriber> event_subscriber_;
  bool event_subscriber_registered_ = false;
  bool stats_window_open_ = false;

  std::mutex init_mutex_;
  std::condition_variable init_cv_;
  bool init_finished_ = false;     // guarded by init_mutex_
  bool init_successful_ = true;    // guarded by init_mutex_
  scoped_refptr<media::cast::VideoFrameInput> video_frame_input_;  // guarded by init_mutex_
  scoped_refptr<media::cast::AudioFrameInput> audio_frame_input_;  // guarded by init_mutex_
  std::shared_ptr<AudioBusPool> audio_bus_pool_;                   // guarded by init_mutex_

  // Set before the release, called on the IO thread by the teardown.
  std::function<void(const TeardownView&)> teardown_witness_;

  std::mutex failure_mutex_;
  std::function<void()> failure_handler_;  // guarded by failure_mutex_
  bool failed_ = false;                    // guarded by failure_mutex_
};
