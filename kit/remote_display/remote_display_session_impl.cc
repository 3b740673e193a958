#include "kit/remote_display/remote_display_session_impl.h"

#include <algorithm>
#include <any>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <pthread.h>

#include "base/at_exit.h"
#include "base/bind.h"
#include "base/command_line.h"
#include "base/location.h"
#include "base/logging.h"
#include "base/mac/memory_pressure_monitor.h"
#include "base/message_loop/message_loop.h"
#include "base/power_monitor/power_monitor.h"
#include "base/power_monitor/power_monitor_device_source.h"
#include "base/thread_task_runner_handle.h"
#include "base/threading/thread.h"
#include "base/time/default_tick_clock.h"
#include "kit/base/logger.h"
#include "kit/remote_display/audio_bus_pool.h"
#include "kit/remote_display/cast_event_subscriber.h"
#include "kit/remote_display/media_timeline.h"
#include "kit/remote_display/remote_display_audio_buffer.h"
#include "kit/remote_display/remote_display_configuration.h"
#include "media/base/video_frame.h"
#include "media/base/video_frame_pixel_buffer.h"
#include "media/cast/cast_environment.h"
#include "base/values.h"
#include "crypto/nss_util.h"
#include "media/base/video_toolbox_glue.h"
#include "media/cast/logging/logging_defines.h"
#include "media/cast/logging/logging_impl.h"
#include "media/cast/logging/receiver_time_offset_estimator_impl.h"
#include "media/cast/logging/stats_event_subscriber.h"
#include "media/cast/net/cast_transport_sender.h"
#include "media/cast/sender/cast_sender.h"
#include "net/ip_address_number.h"
#include "net/ip_endpoint.h"
#include "platform/audio/audio_converter.h"
#include "platform/dispatch/main_queue.h"

namespace {

using media::cast::OperationalStatus;

std::string KeyBytes(const LYRAes128Key& key) {
  return std::string(reinterpret_cast<const char*>(key.bytes.data()), key.bytes.size());
}

// The fixed video bit rate of every session started from now on; 0 for the
// configuration's own limits.
std::atomic<int32_t> g_fixed_video_bitrate{0};

// The sound's encoder, opened once per process and dropped: the codec's
// one-time tables are built then, so every session's own encoder opens at
// once later. A later call (the next session, or the warm-up and a session
// side by side) waits for the first instead of opening another.
void WarmUpAudioEncoder(double sample_rate, int channels, int bitrate) {
  static std::once_flag once;
  std::call_once(once, [&] {
    platform::AudioStreamFormat output;
    output.sample_rate = sample_rate;
    output.format_id = platform::kAudioFormatMPEG4AAC;
    output.channels_per_frame = static_cast<uint32_t>(channels);
    std::unique_ptr<platform::AudioConverter> converter;
    if (platform::AudioConverter::create(
            platform::AudioStreamFormat::FloatPlanar(sample_rate, static_cast<uint32_t>(channels)),
            output, &converter) != 0 ||
        !converter) {
      return;  // the session's own open reports the failure
    }
    converter->setEncodeBitRate(static_cast<uint32_t>(bitrate));
    converter->currentOutputStreamDescription(&output);
  });
}

// The sound's bit rate, announced in the OFFER and given to its encoder.
constexpr int kAudioBitrate = 128000;

}  // namespace

// The session's core, shared by the creator's thread, the producers and the
// IO thread. Everything the streaming stack owns is made and destroyed on
// the IO thread; producers only call the frame inputs, which post there.
class LYRRemoteDisplaySessionFerriteImpl::Session {
 public:
  explicit Session(std::shared_ptr<LYRRemoteDisplayConfiguration> configuration)
      : io_thread_("lyra.cast.io"),
        audio_thread_("lyra.cast.audio"),
        configuration_(std::move(configuration)),
        audio_sample_rate_(configuration_->audioStreamDescriptor()->sampleRate()) {}

  ~Session() {
    if (io_thread_.IsRunning()) {
      io_thread_.task_runner()->PostTask(FROM_HERE,
                                         base::Bind(&Session::TearDownOnIO, base::Unretained(this)));
      io_thread_.Stop();
    }
  }

  // On the creator's thread, while the OFFER is out: starts the IO thread,
  // which starts the audio thread and brings up what every stack needs
  // whatever the answer (NSS, the encoder library, the sound encoder's
  // tables; the last on the audio thread, alongside). False when the IO
  // thread did not start.
  bool Prepare() {
    if (io_thread_.IsRunning()) return true;
    if (!io_thread_.StartWithOptions(base::Thread::Options(base::MessageLoop::TYPE_IO, 0))) {
      return false;
    }
    // Read here: the creator's thread completes the configuration meanwhile.
    const auto& a = *configuration_->audioStreamDescriptor();
    io_thread_.task_runner()->PostTask(
        FROM_HERE, base::Bind(&Session::PrepareOnIO, base::Unretained(this), a.sampleRate(),
                              static_cast<int>(a.channels())));
    return true;
  }

  void PrepareOnIO(double sample_rate, int channels) {
    if (!audio_thread_.Start()) return;  // Initialize reports it
    audio_thread_.task_runner()->PostTask(
        FROM_HERE, base::Bind(&WarmUpAudioEncoder, sample_rate, channels, kAudioBitrate));
    crypto::EnsureNSSInit();
    media::VideoToolboxGlue::Get();
  }

  // On the creator's thread once the ANSWER completed the configuration:
  // checks it, prepares (unless done already) and posts the stack's
  // construction. False (nothing posted) on a configuration that cannot
  // start or a thread that did not.
  bool Begin() {
    expect_audio_ = configuration_->audioStreamDescriptor()->accepted();
    expect_video_ = configuration_->videoStreamDescriptor()->accepted();
    if (!expect_audio_ && !expect_video_) return false;
    const auto& address = configuration_->ipv4Address();
    net::IPAddressNumber number;
    if (!address || !net::ParseIPLiteralToNumber(*address, &number)) return false;
    const int32_t port = configuration_->port();
    if (port < 1 || port > 65535) return false;
    remote_end_point_ = net::IPEndPoint(number, static_cast<uint16_t>(port));
    if (!Prepare()) return false;
    io_thread_.task_runner()->PostTask(FROM_HERE,
                                       base::Bind(&Session::Initialize, base::Unretained(this)));
    return true;
  }

  // The outcome, once, on the IO thread (or on the creator's thread when
  // Begin failed). Set before Begin.
  void SetFinishedHandler(std::function<void(bool)> handler) { finished_handler_ = std::move(handler); }

  // On the creator's thread: builds the stack and waits (bounded) for it.
  // False on any failure.
  bool Start() {
    if (!Begin()) return false;
    std::unique_lock<std::mutex> lock(init_mutex_);
    if (!init_cv_.wait_for(lock, std::chrono::seconds(kInitTimeoutSeconds),
                           [&] { return init_finished_; })) {
      // Late reports find the hand-shake over and change nothing.
      init_finished_ = true;
      init_successful_ = false;
    }
    return init_successful_;
  }

  void Initialize() {
    if (!audio_thread_.IsRunning() && !audio_thread_.Start()) return Record(false);
    environment_ = new media::cast::CastEnvironment(std::make_unique<base::DefaultTickClock>(),
                                                   base::ThreadTaskRunnerHandle::Get(),
                                                   audio_thread_.task_runner(), nullptr);
    // Statistics per medium, collected while a host keeps a statistics
    // window open, and the event delegate's subscriber, registered while a
    // delegate is set.
    offset_estimator_ = std::make_unique<media::cast::ReceiverTimeOffsetEstimatorImpl>();
    audio_stats_ = std::make_unique<media::cast::StatsEventSubscriber>(
        media::cast::AUDIO_EVENT, environment_->Clock(), offset_estimator_.get());
    video_stats_ = std::make_unique<media::cast::StatsEventSubscriber>(
        media::cast::VIDEO_EVENT, environment_->Clock(), offset_estimator_.get());
    event_subscriber_ = std::make_unique<CastEventSubscriber>(&timeline_);
    environment_->Logging()->AddRawEventSubscriber(offset_estimator_.get());

    const int32_t delay = configuration_->targetDelay();
    const auto& a = *configuration_->audioStreamDescriptor();
    const auto& v = *configuration_->videoStreamDescriptor();

    // What both streams take alike from their descriptors.
    auto fill = [delay](const LYRStreamDescriptor& d, media::cast::StreamSenderConfig* c) {
      c->ssrc = d.ssrc();
      c->receiver_ssrc = d.receiverSsrc();
      c->min_playout_delay = base::TimeDelta::FromMilliseconds(delay);
      c->max_playout_delay = base::TimeDelta::FromMilliseconds(400);
      c->rtp_payload_type = static_cast<int32_t>(d.rtpPayloadType());
      c->use_external_encoder = false;
      c->aes_key = KeyBytes(d.aesKey());
      c->aes_iv_mask = KeyBytes(d.aesIvMask());
    };
    media::cast::AudioSenderConfig audio;
    fill(a, &audio);
    audio.frequency = a.sampleRate();
    audio.channels = a.channels();
    audio.bitrate = kAudioBitrate;
    audio.codec = media::cast::CODEC_AUDIO_AAC;

    media::cast::VideoSenderConfig video;
    fill(v, &video);
    video.codec = media::cast::CODEC_VIDEO_H264;
    video.max_frame_rate = v.frameRate();
    if (const int32_t fixed = g_fixed_video_bitrate.load(); fixed > 0) {
      video.max_bitrate = video.min_bitrate = video.start_bitrate = fixed;
    } else if (v.disableAdaptiveBitrate()) {
      video.max_bitrate = video.min_bitrate = video.start_bitrate = kLYRVideoStartBitrate;
    } else {
      video.max_bitrate = kLYRVideoMaxBitrate;
      video.min_bitrate = kLYRVideoMinBitrate;
      video.start_bitrate = kLYRVideoStartBitrate;
    }
    video.max_keyframe_interval = v.maxKeyframeInterval();
    video.max_keyframe_interval_duration = v.maxKeyframeIntervalDuration();
    video.quality = v.quality();
    video.max_number_of_video_buffers_used = v.maxNumberOfVideoBuffersUsed();
    // The encoder opens for the stream's size now, not on the first frame.
    video.expected_frame_width = static_cast<int32_t>(std::min<uint32_t>(v.width(), INT32_MAX));
    video.expected_frame_height = static_cast<int32_t>(std::min<uint32_t>(v.height(), INT32_MAX));

    transport_sender_ = media::cast::CastTransportSender::Create(
        nullptr, environment_->Clock(), net::IPEndPoint(), remote_end_point_,
        scoped_ptr<base::DictionaryValue>(),
        base::Bind(&Session::OnTransportStatus, base::Unretained(this)),
        base::Bind(&Session::LogRawTransportEvents, base::Unretained(this)),
        base::TimeDelta::FromSeconds(1), media::cast::PacketReceiverCallback(),
        base::ThreadTaskRunnerHandle::Get());
    sender_ = media::cast::CastSender::Create(environment_, transport_sender_.get());
    // Only the streams the receiver accepted: one it did not take would
    // never be acknowledged.
    if (expect_video_) {
      sender_->InitializeVideo(video, base::Bind(&Session::OnVideoStatus, base::Unretained(this)),
                               media::cast::CreateVideoEncodeAcceleratorCallback(),
                               media::cast::CreateVideoEncodeMemoryCallback());
    }
    if (expect_audio_) {
      sender_->InitializeAudio(audio, base::Bind(&Session::OnAudioStatus, base::Unretained(this)));
    }
  }

  // The stack goes in this order: the statistics window's last report,
  // the statistics subscribers, the event delegate and its subscriber, the
  // audio thread (its queued work runs first), the sender before the
  // transport it sends through, the pool, the inputs, the environment.
  void TearDownOnIO() {
    Witness();
    EndStatsOnIO();
    Witness();
    // The window's end took the statistics subscribers out of the logger.
    if (environment_ && offset_estimator_) {
      environment_->Logging()->RemoveRawEventSubscriber(offset_estimator_.get());
    }
    video_stats_.reset();
    audio_stats_.reset();
    offset_estimator_.reset();
    Witness();
    SetEventDelegateOnIO({}, {});
    Witness();
    event_subscriber_.reset();
    Witness();
    audio_thread_.Stop();
    Witness();
    sender_.reset();
    Witness();
    transport_sender_.reset();
    Witness();
    audio_bus_pool_.reset();
    Witness();
    {
      std::lock_guard<std::mutex> lock(init_mutex_);
      video_frame_input_ = nullptr;
      audio_frame_input_ = nullptr;
    }
    Witness();
    environment_ = nullptr;
    Witness();
  }

  void SetTeardownWitness(std::function<void(const TeardownView&)> witness) {
    teardown_witness_ = std::move(witness);
  }

  void Witness() {
    if (!teardown_witness_) return;
    TeardownView view;
    view.statisticsWindowOpen = stats_window_open_;
    view.statisticsSubscribers = audio_stats_ || video_stats_ || offset_estimator_;
    view.eventDelegateRegistered = event_subscriber_registered_;
    view.eventSubscriber = event_subscriber_ != nullptr;
    view.audioThread = audio_thread_.IsRunning();
    view.sender = sender_ != nullptr;
    view.transport = transport_sender_ != nullptr;
    {
      std::lock_guard<std::mutex> lock(init_mutex_);
      view.audioBusPool = audio_bus_pool_ != nullptr;
      view.frameInputs = video_frame_input_ || audio_frame_input_;
    }
    view.environment = environment_ != nullptr;
    teardown_witness_(view);
  }

  void OnTransportStatus(media::cast::CastTransportStatus status) {
    if (Finished()) return;  // socket errors later change nothing
    Record(status == media::cast::TRANSPORT_AUDIO_INITIALIZED ||
           status == media::cast::TRANSPORT_VIDEO_INITIALIZED);
  }

  void OnVideoStatus(OperationalStatus status) {
    if (Finished()) return ReportIfBroken(status);
    if (status != media::cast::STATUS_INITIALIZED) return Record(false);
    {
      std::lock_guard<std::mutex> lock(init_mutex_);
      video_frame_input_ = sender_->video_frame_input();
    }
    Record(true);
  }

  void OnAudioStatus(OperationalStatus status) {
    if (Finished()) return ReportIfBroken(status);
    if (status != media::cast::STATUS_INITIALIZED) return Record(false);
    {
      std::lock_guard<std::mutex> lock(init_mutex_);
      audio_bus_pool_ = AudioBusPool::create(
          configuration_->audioStreamDescriptor()->channels(),
          AudioBusPool::busCountFor(0.4, audio_sample_rate_));
      audio_frame_input_ = sender_->audio_frame_input();
    }
    Record(true);
  }

  // The transport's packet and frame events, every second, into the
  // environment's logger.
  void LogRawTransportEvents(const std::vector<media::cast::PacketEvent>& packets,
                             const std::vector<media::cast::FrameEvent>& frames) {
    if (!environment_) return;
    for (const auto& p : packets) {
      environment_->Logging()->InsertPacketEvent(p.timestamp, p.type, p.media_type,
                                                 p.rtp_timestamp, p.frame_id, p.packet_id,
                                                 p.max_packet_id, p.size);
    }
    for (const auto& f : frames) {
      environment_->Logging()->InsertFrameEvent(f.timestamp, f.type, f.media_type,
                                                f.rtp_timestamp, f.frame_id);
    }
  }

  void SetTargetDelay(int32_t ms) {
    if (sender_) sender_->SetTargetPlayoutDelay(base::TimeDelta::FromMilliseconds(ms));
  }

  void PostSetTargetDelay(int32_t ms) {
    auto runner = io_thread_.task_runner();
    if (runner) {
      runner->PostTask(FROM_HERE_WITH_EXPLICIT_FUNCTION("set_target_delay"),
                       base::Bind(&Session::SetTargetDelay, base::Unretained(this), ms));
    }
  }

  // The event delegate and the statistics window, on the IO thread.
  void PostToIO(const char* name, base::Closure task) {
    auto runner = io_thread_.task_runner();
    if (runner) runner->PostTask(FROM_HERE_WITH_EXPLICIT_FUNCTION(name), task);
  }

  std::shared_ptr<LYRRemoteDisplaySessionFerriteEventDelegate> EventDelegate() const {
    return event_subscriber_ ? event_subscriber_->delegate() : nullptr;
  }

  // The subscriber is registered exactly while a delegate is set: one that
  // went away unnoticed is taken off before a new one goes on, so events
  // are never forwarded twice.
  void SetEventDelegateOnIO(std::weak_ptr<LYRRemoteDisplaySession> session,
                            std::weak_ptr<LYRRemoteDisplaySessionFerriteEventDelegate> delegate) {
    if (!environment_ || !event_subscriber_) return;
    if (event_subscriber_registered_) {
      environment_->Logging()->RemoveRawEventSubscriber(event_subscriber_.get());
      event_subscriber_registered_ = false;
    }
    const bool set = !delegate.expired();
    event_subscriber_->setSession(std::move(session));
    event_subscriber_->setDelegate(std::move(delegate));
    if (set) {
      environment_->Logging()->AddRawEventSubscriber(event_subscriber_.get());
      event_subscriber_registered_ = true;
    }
  }

  void BeginStatsOnIO() {
    if (stats_window_open_ || !environment_ || !audio_stats_) return;
    audio_stats_->Reset();
    video_stats_->Reset();
    environment_->Logging()->AddRawEventSubscriber(audio_stats_.get());
    environment_->Logging()->AddRawEventSubscriber(video_stats_.get());
    stats_window_open_ = true;
  }

  void EndStatsOnIO() {
    if (!stats_window_open_) return;
    environment_->Logging()->RemoveRawEventSubscriber(audio_stats_.get());
    environment_->Logging()->RemoveRawEventSubscriber(video_stats_.get());
    if (event_subscriber_) {
      event_subscriber_->reportStats(audio_stats_->GetStats().get(),
                                     video_stats_->GetStats().get());
    }
    stats_window_open_ = false;
  }

  void SetFailureHandler(std::function<void()> handler) {
    std::lock_guard<std::mutex> lock(failure_mutex_);
    failure_handler_ = std::move(handler);
  }

  // The inputs and the pool never change between the end of Start and the
  // teardown; the lock orders their publication for the producers.
  scoped_refptr<media::cast::VideoFrameInput> VideoInput() {
    std::lock_guard<std::mutex> lock(init_mutex_);
    return video_frame_input_;
  }
  scoped_refptr<media::cast::AudioFrameInput> AudioInput() {
    std::lock_guard<std::mutex> lock(init_mutex_);
    return audio_frame_input_;
  }
  std::shared_ptr<AudioBusPool> Pool() {
    std::lock_guard<std::mutex> lock(init_mutex_);
    return audio_bus_pool_;
  }

  bool OnSessionThread() const {
    auto io = io_thread_.task_runner();
    auto audio = audio_thread_.task_runner();
    return (io && io->BelongsToCurrentThread()) || (audio && audio->BelongsToCurrentThread());
  }

  MediaTimeline timeline_;
  const std::shared_ptr<LYRRemoteDisplayConfiguration>& configuration() const { return configuration_; }
  double audioSampleRate() const { return audio_sample_rate_; }

 private:
  bool Finished() {
    std::lock_guard<std::mutex> lock(init_mutex_);
    return init_finished_;
  }

  // One step's result: the hand-shake ends at the first failure or once
  // every expected stream has its input. Recorded and signalled under the
  // mutex, so the creator cannot miss it between its test and its wait.
  void Record(bool success) {
    bool successful;
    {
      std::lock_guard<std::mutex> lock(init_mutex_);
      if (init_finished_) return;
      init_successful_ = init_successful_ && success;
      if (init_successful_ && ((expect_video_ && !video_frame_input_) ||
                               (expect_audio_ && !audio_frame_input_))) {
        return;
      }
      init_finished_ = true;
      successful = init_successful_;
      init_cv_.notify_all();
    }
    if (finished_handler_) finished_handler_(successful);
  }

  // An encoder that fails after the start leaves a session that sends
  // nothing: its owner is told (once, on the main thread) and drops it.
  void ReportIfBroken(OperationalStatus status) {
    if (status != media::cast::STATUS_CODEC_INIT_FAILED &&
        status != media::cast::STATUS_CODEC_RUNTIME_ERROR) {
      return;
    }
    std::function<void()> handler;
    {
      std::lock_guard<std::mutex> lock(failure_mutex_);
      if (failed_) return;
      failed_ = true;
      handler = failure_handler_;
    }
    LYR_LOG("Encoder failed while streaming (status %d); ending the session.", status);
    if (handler) platform::dispatch::AsyncMain(std::move(handler));
  }

  base::Thread io_thread_;
  base::Thread audio_thread_;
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

namespace {

// The runtime's process-wide objects, made once by initializeFerrite and
// deleted by the teardown at process exit.
base::AtExitManager* g_at_exit_manager = nullptr;
base::PowerMonitor* g_power_monitor = nullptr;
base::mac::MemoryPressureMonitor* g_memory_pressure_monitor = nullptr;

// Runs at process exit (registered after the objects above were made, so
// it runs before whatever they depend on is destroyed). The monitors go
// first: their sources' threads must stop before the at-exit work runs.
void TearDownFerriteAtExit() {
  delete g_power_monitor;
  g_power_monitor = nullptr;
  delete g_memory_pressure_monitor;
  g_memory_pressure_monitor = nullptr;
  delete g_at_exit_manager;
  g_at_exit_manager = nullptr;
}

bool IsWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::vector<std::string> LYRRemoteDisplaySessionFerriteImpl::getFerriteArguments() {
  std::vector<std::string> arguments = {""};
  const std::optional<LYRUserInfo> config = LYRLogger::sharedInstance().loggerConfigForSDK(1);
  if (!config) return arguments;
  const auto it = config->find("ferrite_args");
  if (it == config->end()) return arguments;
  const auto* text = std::any_cast<std::string>(&it->second);
  if (!text) return arguments;
  LYR_LOG("LYRRemoteDisplaySessionFerriteImpl:LYRLogger ferrite_args=%s", text->c_str());
  std::string word;
  for (const char c : *text) {
    if (IsWhiteSpace(c)) {
      if (!word.empty()) arguments.push_back(std::move(word));
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) arguments.push_back(std::move(word));
  return arguments;
}

void LYRRemoteDisplaySessionFerriteImpl::initializeFerrite() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_at_exit_manager = new base::AtExitManager();
    const std::vector<std::string> arguments = getFerriteArguments();
    std::vector<const char*> argv;
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    base::CommandLine::Init(static_cast<int>(argv.size()), argv.data());
    logging::InitLogging(logging::LoggingSettings());
    // The monitors are made while a loop exists on this thread.
    std::unique_ptr<base::MessageLoop> temporary;
    if (base::MessageLoop::current() == nullptr) {
      temporary = std::make_unique<base::MessageLoop>(base::MessageLoop::TYPE_UI);
    }
    g_power_monitor = new base::PowerMonitor(
        scoped_ptr<base::PowerMonitorSource>(new base::PowerMonitorDeviceSource()));
    g_memory_pressure_monitor = new base::mac::MemoryPressureMonitor();
    std::atexit(&TearDownFerriteAtExit);
  });
}

std::shared_ptr<LYRRemoteDisplaySession> LYRRemoteDisplaySessionFerriteImpl::create(
    const std::shared_ptr<LYRRemoteDisplayConfiguration>& configuration) {
  CHECK(configuration) << "configuration";
  initializeFerrite();
  if (!configuration->hasRandomKeys()) return nullptr;
  auto session = std::make_unique<Session>(configuration);
  if (!session->Start()) return nullptr;  // the teardown stops whatever started
  return Wrap(std::move(session));
}

std::shared_ptr<LYRRemoteDisplaySession> LYRRemoteDisplaySessionFerriteImpl::Wrap(
    std::unique_ptr<Session> session) {
  const int32_t delay = session->configuration()->targetDelay();
  auto* impl = new LYRRemoteDisplaySessionFerriteImpl(std::move(session));
  impl->target_delay_ = delay;
  // Released on the main thread when the last reference goes on one of
  // the session's own threads, which cannot join themselves.
  std::shared_ptr<LYRRemoteDisplaySession> shared(impl, [](LYRRemoteDisplaySessionFerriteImpl* p) {
    if (p->impl_->OnSessionThread()) {
      platform::dispatch::AsyncMain([p] { delete p; });
    } else {
      delete p;
    }
  });
  impl->self_ = shared;
  return shared;
}

// The session from the OFFER to its hand-over, on the main thread. The core
// is owned by the state, which only the handle holds: the IO thread's
// report reaches the main thread through a weak reference, so a handle
// dropped meanwhile (the offer ended, the broadcast stopped) tears the core
// down at once and the report finds nothing.
class LYRRemoteDisplaySessionFerriteImpl::Pending : public LYRRemoteDisplayPendingSession {
 public:
  explicit Pending(std::unique_ptr<Session> session) : state_(std::make_shared<State>()) {
    state_->session = std::move(session);
  }
  ~Pending() override {
    // The core's teardown stops its threads, whatever they were doing.
    state_->session.reset();
  }

  bool Prepare() { return state_->session->Prepare(); }

  void start(Completion done) override {
    if (!state_->session || state_->done) return;  // at most one start
    state_->done = std::move(done);
    std::weak_ptr<State> weak = state_;
    state_->session->SetFinishedHandler([weak](bool successful) {
      platform::dispatch::AsyncMain([weak, successful] {
        if (auto state = weak.lock()) state->Finish(successful);
      });
    });
    if (!state_->session->Begin()) {
      platform::dispatch::AsyncMain([weak] {
        if (auto state = weak.lock()) state->Finish(false);
      });
    }
  }

 private:
  struct State {
    std::unique_ptr<Session> session;
    Completion done;
    void Finish(bool successful) {
      if (!session || !done) return;
      Completion completion = std::move(done);
      done = nullptr;
      std::unique_ptr<Session> started = std::move(session);
      if (!successful) {
        started.reset();  // its teardown stops whatever started
        return completion(nullptr);
      }
      completion(Wrap(std::move(started)));
    }
  };
  std::shared_ptr<State> state_;
};

std::unique_ptr<LYRRemoteDisplayPendingSession> LYRRemoteDisplaySessionFerriteImpl::prepare(
    const std::shared_ptr<LYRRemoteDisplayConfiguration>& configuration) {
  CHECK(configuration) << "configuration";
  initializeFerrite();
  if (!configuration->hasRandomKeys()) return nullptr;
  auto pending = std::make_unique<Pending>(std::make_unique<Session>(configuration));
  // A thread that did not start now is tried again by start, which then
  // reports the failure.
  pending->Prepare();
  return pending;
}

void LYRRemoteDisplaySessionFerriteImpl::warmUp(double sampleRate, int channels) {
  // First, so that the runtime's teardown is registered before the joiner
  // below exists: objects and exit handlers go in reverse order, so the
  // thread is joined before the teardown runs.
  initializeFerrite();
  static std::once_flag once;
  std::call_once(once, [sampleRate, channels] {
    struct Joiner {
      std::thread thread;
      ~Joiner() {
        if (thread.joinable()) thread.join();
      }
    };
    static Joiner joiner;
    joiner.thread = std::thread([sampleRate, channels] {
      pthread_setname_np(pthread_self(), "lyra.warm-up");
      crypto::EnsureNSSInit();
      media::VideoToolboxGlue::Get();
      WarmUpAudioEncoder(sampleRate, channels, kAudioBitrate);
    });
  });
}

void LYRRemoteDisplaySessionFerriteImpl::setFixedVideoBitrateForTesting(int32_t bitsPerSecond) {
  g_fixed_video_bitrate = std::max(0, bitsPerSecond);
}

std::shared_ptr<LYRRemoteDisplaySessionFerriteEventDelegate>
LYRRemoteDisplaySessionFerriteImpl::eventDelegate() const {
  return impl_->EventDelegate();
}

void LYRRemoteDisplaySessionFerriteImpl::setEventDelegate(
    std::weak_ptr<LYRRemoteDisplaySessionFerriteEventDelegate> delegate) {
  impl_->PostToIO("set_event_delegate", base::Bind(&Session::SetEventDelegateOnIO,
                                                   base::Unretained(impl_.get()), self_,
                                                   std::move(delegate)));
}

void LYRRemoteDisplaySessionFerriteImpl::setTeardownWitnessForTesting(
    std::function<void(const TeardownView&)> witness) {
  impl_->SetTeardownWitness(std::move(witness));
}

void LYRRemoteDisplaySessionFerriteImpl::beginAudioVideoStatsLogging() {
  impl_->PostToIO("BeginAudioVideoStatsLogging",
                  base::Bind(&Session::BeginStatsOnIO, base::Unretained(impl_.get())));
}

void LYRRemoteDisplaySessionFerriteImpl::endAudioVideoStatsLogging() {
  impl_->PostToIO("EndAudioVideoStatsLogging",
                  base::Bind(&Session::EndStatsOnIO, base::Unretained(impl_.get())));
}

LYRRemoteDisplaySessionFerriteImpl::LYRRemoteDisplaySessionFerriteImpl(std::unique_ptr<Session> impl)
    : impl_(std::move(impl)) {}

LYRRemoteDisplaySessionFerriteImpl::~LYRRemoteDisplaySessionFerriteImpl() = default;

std::shared_ptr<LYRRemoteDisplayConfiguration> LYRRemoteDisplaySessionFerriteImpl::configuration()
    const {
  return impl_->configuration();
}

std::shared_ptr<platform::PixelBuffer> LYRRemoteDisplaySessionFerriteImpl::createPixelBuffer() {
  auto input = impl_->VideoInput();
  if (!input) return nullptr;
  const auto& v = *impl_->configuration()->videoStreamDescriptor();
  const gfx::Size size(static_cast<int>(std::min<uint32_t>(v.width(), INT32_MAX)),
                       static_cast<int>(std::min<uint32_t>(v.height(), INT32_MAX)));
  scoped_refptr<media::VideoFrame> frame;
  if (input->CanMakeEncoderFrames()) {
    frame = input->MakeEncoderFrame(size, base::TimeDelta());
  } else {
    frame = media::VideoFrame::CreateFrame(media::VideoFrame::I420, size, gfx::Rect(size), size,
                                           base::TimeDelta());
  }
  if (!frame) return nullptr;
  return media::WrapVideoFrameInCVPixelBuffer(*frame);
}

void LYRRemoteDisplaySessionFerriteImpl::enqueueVideoFrame(std::shared_ptr<platform::PixelBuffer> buffer,
                                                           double pts) {
  auto input = impl_->VideoInput();
  if (!input || !buffer) return;
  const double us = pts * 1e6;
  const int64_t micros = std::isfinite(us) && us < 9.2e18 && us > -9.2e18
                             ? static_cast<int64_t>(us)
                             : std::numeric_limits<int64_t>::max();
  const base::TimeTicks capture = impl_->timeline_.FromHostMicroseconds(micros);
  auto frame = media::VideoFrame::WrapCVPixelBuffer(std::move(buffer),
                                                    base::TimeDelta::FromMicroseconds(micros));
  if (frame) input->InsertRawVideoFrame(frame, capture);
}

std::unique_ptr<LYRRemoteDisplayAudioBuffer> LYRRemoteDisplaySessionFerriteImpl::newAudioBuffer() {
  auto pool = impl_->Pool();
  if (!pool) return nullptr;
  return LYRRemoteDisplayAudioBufferFerriteImpl::create(
      pool->take(), AudioBusPool::kFramesPerBus,
      impl_->configuration()->audioStreamDescriptor()->sampleRate());
}

void LYRRemoteDisplaySessionFerriteImpl::enqueueAudioBuffer(LYRRemoteDisplayAudioBuffer& buffer,
                                                            const LYRAudioTimeStamp& pts) {
  auto* ours = dynamic_cast<LYRRemoteDisplayAudioBufferFerriteImpl*>(&buffer);
  if (ours == nullptr) {
    const platform::AudioBufferList* list = buffer.audioBufferList();
    if (list != nullptr) enqueueAudioBuffer(*list, buffer.frameLength(), pts);
    return;
  }
  auto input = impl_->AudioInput();
  if (!input || ours->frameLength() == 0) return;
  const base::TimeTicks capture = impl_->timeline_.FromHostTicks(pts.hostTime);
  input->InsertAudio(ours->reset(), capture);
}

void LYRRemoteDisplaySessionFerriteImpl::enqueueAudioBuffer(const platform::AudioBufferList& buffers,
                                                            uint32_t frames,
                                                            const LYRAudioTimeStamp& pts) {
  auto input = impl_->AudioInput();
  auto pool = impl_->Pool();
  if (!input || !pool || frames == 0) return;
  base::TimeTicks capture = impl_->timeline_.FromHostTicks(pts.hostTime);
  const double rate = impl_->audioSampleRate();
  uint32_t done = 0;
  while (done < frames) {
    std::unique_ptr<media::AudioBus> bus = pool->take();
    if (!bus) return;  // the pool is empty: the rest is dropped
    const uint32_t n = std::min<uint32_t>(AudioBusPool::kFramesPerBus, frames - done);
    for (int c = 0; c < bus->channels(); ++c) {
      const size_t index = std::min(static_cast<size_t>(c), buffers.size() - 1);
      if (buffers.empty() || buffers[index].data == nullptr ||
          buffers[index].byte_size < (done + n) * sizeof(float)) {
        return;  // a list that does not hold what it claims is not read
      }
      std::memcpy(bus->channel(c), static_cast<const float*>(buffers[index].data) + done,
                  n * sizeof(float));
    }
    bus->set_frames(static_cast<int>(n));
    input->InsertAudio(std::move(bus), capture);
    capture += base::TimeDelta::FromMicroseconds(static_cast<int64_t>(n * 1e6 / rate));
    done += n;
  }
}

void LYRRemoteDisplaySessionFerriteImpl::setTargetDelay(int32_t milliseconds) {
  const auto& c = *impl_->configuration();
  if (!c.audioStreamDescriptor()->adaptivePlayoutDelay() ||
      !c.videoStreamDescriptor()->adaptivePlayoutDelay()) {
    LYR_LOG("Cannot change target delay to %d because adaptive playout delay is unsupported.",
            milliseconds);
    return;  // not applied, so not reported either
  }
  target_delay_ = milliseconds;
  impl_->PostSetTargetDelay(milliseconds);
}

void LYRRemoteDisplaySessionFerriteImpl::setRuntimeFailureHandler(std::function<void()> handler) {
  impl_->SetFailureHandler(std::move(handler));
}
