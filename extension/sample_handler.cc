#include "extension/sample_handler.h"

#include <chrono>
#include <cstdio>

#include "kit/channel/device.h"
#include "kit/remote_display/remote_display_audio_input.h"
#include "kit/remote_display/remote_display_configuration.h"
#include "kit/remote_display/remote_display_session.h"
#include "kit/remote_display/remote_display_session_ferrite_event_delegate.h"
#include "kit/remote_display/remote_display_session_impl.h"
#include "platform/foundation/json.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/available_memory.h"
#include "platform/foundation/user_defaults.h"
#include "platform/runloop/run_loop.h"

using platform::replaykit::BroadcastSample;
using platform::replaykit::SampleBufferType;

namespace {

constexpr uint32_t kBlockFrames = 1024;

std::string Describe(const std::shared_ptr<LYRError>& error) {
  if (!error) return "no error";
  return LYRError::enumDescriptionForCode(error->code()) + " (" + std::to_string(error->code()) +
         ")";
}

bool SameFormat(const platform::AudioStreamFormat& a, const platform::AudioStreamFormat& b) {
  return a.sample_rate == b.sample_rate && a.format_id == b.format_id &&
         a.format_flags == b.format_flags && a.bytes_per_frame == b.bytes_per_frame &&
         a.channels_per_frame == b.channels_per_frame && a.bits_per_channel == b.bits_per_channel;
}

// One status line per medium from a session's statistics window:
// "statistics video {...}" with the named figures as JSON.
class StatisticsReporter : public LYRRemoteDisplaySessionFerriteEventDelegate {
 public:
  explicit StatisticsReporter(std::function<void(const std::string&)> status)
      : status_(std::move(status)) {}
  void didEndAudioVideoStatsLogging(LYRRemoteDisplaySession&, const LYRAudioVideoStatsReport& audio,
                                    const LYRAudioVideoStatsReport& video) override {
    if (!status_) return;
    for (const auto& [name, report] : {std::pair{"video", &video}, std::pair{"audio", &audio}}) {
      platform::JSONValue figures = platform::JSONValue::object();
      for (const auto& [stat, value] : report->stats) figures[stat] = value;
      status_(std::string("statistics ") + name + " " +
              platform::WriteJSON(figures).value_or("{}"));
    }
  }

 private:
  std::function<void(const std::string&)> status_;
};

}  // namespace

SampleHandler::Settings SampleHandler::ReadSettings(const platform::UserDefaults* store) {
  Settings s;
  if (store == nullptr) return s;
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto v = store->objectForKey(key);
    if (v && v->is_string()) return v->get<std::string>();
    return std::nullopt;
  };
  s.deviceID = text("deviceID");
  s.friendlyName = text("friendlyName");
  s.audio = store->boolForKey("audio");
  int64_t resolution = store->integerForKey("resolution");
  s.resolution = (resolution == 480 || resolution == 1080) ? static_cast<int32_t>(resolution) : 720;
  int64_t rate = store->integerForKey("framerate");
  s.framerate = (rate == 24 || rate == 25 || rate == 30 || rate == 60) ? static_cast<int32_t>(rate) : 15;
  auto filter = text("filter");
  s.filterName = filter && !filter->empty() ? *filter : "linear";
  int64_t delay = store->integerForKey("delay");
  s.delay = (delay == 50 || delay == 100 || delay == 400) ? static_cast<int32_t>(delay) : 25;
  s.analyticsEnabled = store->boolForKey("analyticsEnabled");
  return s;
}

std::shared_ptr<SampleHandler> SampleHandler::create() { return create(Options()); }

std::shared_ptr<SampleHandler> SampleHandler::create(Options options) {
  std::shared_ptr<SampleHandler> handler(new SampleHandler(std::move(options)));
  handler->init();
  return handler;
}

SampleHandler::SampleHandler(Options options) : options_(std::move(options)) {
  if (!options_.availableMemory) options_.availableMemory = [] { return platform::AvailableMemory(); };
  if (!options_.hostClock) options_.hostClock = [] { return platform::replaykit::HostTimeNow(); };
}

void SampleHandler::init() {
  std::unique_ptr<platform::UserDefaults> store = platform::UserDefaults::Open("group.beamtide");
  settings_ = ReadSettings(store.get());

  std::weak_ptr<SampleHandler> weak = weak_from_this();
  pressure_source_ = platform::dispatch::MemoryPressureSource::create(
      platform::dispatch::kMemoryPressureNormal | platform::dispatch::kMemoryPressureWarn |
          platform::dispatch::kMemoryPressureCritical,
      [weak](uint32_t) {
        if (auto self = weak.lock()) self->onMemoryPressure();
      });

  video_queue_ = platform::dispatch::SerialQueue::create("processVideoQueue");
  audio_producer_queue_ = platform::dispatch::SerialQueue::create("processAudioProducerQueue");
  audio_consumer_queue_ = platform::dispatch::SerialQueue::create("processAudioConsumerQueue");
  audio_timer_ = platform::dispatch::TimerSource::create(
      audio_consumer_queue_, platform::Duration::zero(),
      std::chrono::nanoseconds(kAudioTickNanoseconds), [weak] {
        if (auto self = weak.lock()) self->consumeAudio();
      });
  statistics_reporter_ = std::make_shared<StatisticsReporter>(options_.status);
  video_ = std::make_unique<VideoProcessor>(options_.videoPath, settings_.filterName,
                                            [weak] {
                                              auto self = weak.lock();
                                              return self && self->memoryAvailable();
                                            });
}

SampleHandler::~SampleHandler() {
  pressure_source_.reset();
  audio_timer_.reset();
  // The queues finish what they hold (each block holds what it needs).
  video_queue_.reset();
  audio_producer_queue_.reset();
  audio_consumer_queue_.reset();
}

void SampleHandler::report(const std::string& line) const {
  if (options_.status) options_.status(line);
}

bool SampleHandler::memoryAvailable() const {
  if (low_memory_.load()) return false;
  return options_.availableMemory() > kMinimumAvailableMemory;
}

int64_t SampleHandler::bufferInhalt() const {
  auto ring = ring_.load();
  return ring ? static_cast<int64_t>(ring->readable()) : 0;
}

// --- Broadcast -------------------------------------------------------------

void SampleHandler::broadcastStarted() {
  std::weak_ptr<SampleHandler> weak = weak_from_this();
  platform::dispatch::AsyncMain([weak] {
    auto self = weak.lock();
    if (!self || self->finished_) return;
    self->scanner_ =
        self->options_.makeScanner ? self->options_.makeScanner() : LYRDeviceScanner::create();
    if (!self->scanner_) return;
    self->scanner_->addListener(self);
    const auto& id = self->settings_.deviceID;
    self->report("waiting for receiver " +
                 (id && !id->empty() ? "\"" + *id + "\"" : std::string("(any receiver)")));
    self->scanner_->startScan();
  });
}

void SampleHandler::broadcastFinished() {
  auto self = shared_from_this();
  platform::dispatch::SyncMain([self] {
    self->finished_ = true;
    self->disconnect();
    if (self->scanner_) {
      self->scanner_->removeListener(self);
      self->scanner_->stopScan();
    }
    self->setSession(nullptr, "the broadcast ended");
  });
  audio_timer_->suspend();
  // Frames already queued finish before the video path lets go of its
  // buffers and sessions.
  video_queue_->sync([self] { self->video_->invalidate(); });
  audio_consumer_queue_->sync([self] { self->audio_input_.reset(); });
}

void SampleHandler::processSampleBuffer(const std::shared_ptr<const BroadcastSample>& sample,
                                        SampleBufferType type) {
  std::shared_ptr<LYRRemoteDisplaySession> session = session_.load();
  if (!session || !sample) return;
  switch (type) {
    case SampleBufferType::kAudioApp: {
      if (sample->numSamples < 1 || !sample->valid || !sample->dataReady) return;
      auto self = shared_from_this();
      audio_producer_queue_->async([self, sample] { self->processAudio(*sample); });
      return;
    }
    case SampleBufferType::kVideo: {
      if (sample->numSamples != 1 || !sample->valid || !sample->dataReady ||
          !sample->imageBuffer) {
        return;
      }
      if (!video_semaphore_.tryWait()) return;  // one frame in flight
      if (options_.videoPath == VideoProcessor::Path::kResampler && !memoryAvailable()) {
        video_semaphore_.signal();
        return;
      }
      auto self = shared_from_this();
      video_queue_->async([self, sample, session] { self->processVideo(sample, session); });
      return;
    }
    case SampleBufferType::kAudioMic:
      return;
  }
}

void SampleHandler::processVideo(std::shared_ptr<const BroadcastSample> sample,
                                 std::shared_ptr<LYRRemoteDisplaySession> session) {
  std::shared_ptr<platform::PixelBuffer> frame =
      video_->process(*sample->imageBuffer, sample->orientation.value_or(0), *session);
  if (frame) session->enqueueVideoFrame(std::move(frame), sample->presentationTime);
  video_semaphore_.signal();
}

// --- Audio -----------------------------------------------------------------

void SampleHandler::processAudio(const BroadcastSample& sample) {
  if (!settings_.audio) return;
  std::shared_ptr<LYRRemoteDisplaySession> session = session_.load();
  if (!session) return;
  const platform::AudioStreamFormat& format = sample.audioFormat;
  // Interleaved audio only, checked against this buffer's own format.
  if (sample.audioFrames == 0 || format.isNonInterleaved() || format.bytes_per_frame == 0 ||
      sample.audioData.size() < static_cast<size_t>(sample.audioFrames) * format.bytes_per_frame) {
    return;
  }
  std::shared_ptr<AudioRing> ring = ring_.load();
  if (!ring) {
    std::shared_ptr<AudioRing> fresh = AudioRing::create(format);
    if (!fresh) return;
    ring_.store(fresh);
    ring = fresh;
  } else if (!SameFormat(ring->format(), format)) {
    // The consumer starts a ring in the new format; until then this
    // format's audio has nowhere to go.
    std::lock_guard<std::mutex> lock(pending_format_mutex_);
    pending_format_ = format;
    return;
  }
  ring->write(sample.audioData.data(), sample.audioFrames, sample.hostTime);
}

void SampleHandler::consumeAudio() {
  std::shared_ptr<LYRRemoteDisplaySession> session = session_.load();
  if (!session) return;
  {
    std::lock_guard<std::mutex> lock(pending_format_mutex_);
    if (pending_format_) {
      std::shared_ptr<AudioRing> fresh = AudioRing::create(*pending_format_);
      pending_format_.reset();
      ring_.store(fresh);
      audio_input_.reset();
      drain_origin_ = 0;
    }
  }
  std::shared_ptr<AudioRing> ring = ring_.load();
  if (!ring) return;
  if (!audio_input_ || audio_input_->session() != session) {
    audio_input_ = LYRRemoteDisplayAudioInput::create(session, ring->format());
    if (!audio_input_) return;
    drain_origin_ = 0;
  }

  // Hand on what the elapsed time calls for at the input's own rate, so
  // the ring neither grows nor starves whatever rate the sound comes at.
  const uint64_t now = options_.hostClock();
  const double rate = ring->format().sample_rate;
  if (drain_origin_ == 0) {
    drain_origin_ = now;
    drained_frames_ = 0;
  }
  const uint64_t elapsed_frames =
      static_cast<uint64_t>(static_cast<double>(now - drain_origin_) * rate / 1e9) + kBlockFrames;
  // Time the producer did not fill is not owed later.
  if (elapsed_frames > drained_frames_ + ring->readable() + kBlockFrames) {
    drained_frames_ = elapsed_frames - ring->readable() - kBlockFrames;
  }
  // Beyond the cap the oldest sound goes: late sound is worse than a gap.
  const uint64_t cap = static_cast<uint64_t>(kMaxAudioDepthSeconds * rate);
  if (ring->readable() > cap) ring->skip(ring->readable() - cap);

  audio_block_.resize(static_cast<size_t>(kBlockFrames) * ring->bytesPerFrame());
  while (drained_frames_ + kBlockFrames <= elapsed_frames && ring->readable() >= kBlockFrames) {
    uint64_t index = 0;
    uint64_t host_time = 0;
    if (!ring->read(audio_block_.data(), kBlockFrames, &index, &host_time)) break;
    drained_frames_ += kBlockFrames;
    LYRAudioTimeStamp pts;
    pts.sampleTime = static_cast<double>(index);
    pts.flags = LYRAudioTimeStamp::kSampleTimeValid;
    if (host_time != 0) {
      pts.hostTime = host_time;
      pts.flags |= LYRAudioTimeStamp::kHostTimeValid;
    }
    platform::AudioBufferList list{{ring->format().channels_per_frame,
                                    static_cast<uint32_t>(audio_block_.size()),
                                    audio_block_.data()}};
    audio_input_->enqueueAudioBuffer(list, kBlockFrames, pts);
  }
}

void SampleHandler::consumeAudioForTesting() {
  auto self = shared_from_this();
  audio_consumer_queue_->sync([self] { self->consumeAudio(); });
}

void SampleHandler::drainQueuesForTesting() {
  audio_producer_queue_->drain();
  video_queue_->drain();
  audio_consumer_queue_->drain();
}

// --- Memory ----------------------------------------------------------------

void SampleHandler::onMemoryPressure() {
  // Further events are ignored until the pause ends.
  if (pressure_paused_.exchange(true)) return;
  low_memory_ = true;
  auto self = shared_from_this();
  // On the video queue, so no pass is using the buffers when they go.
  video_queue_->async([self] { self->video_->freeMemory(); });
  std::weak_ptr<SampleHandler> weak = self;
  platform::dispatch::AfterMain(std::chrono::seconds(2), [weak] {
    if (auto s = weak.lock()) {
      s->low_memory_ = false;
      s->pressure_paused_ = false;
    }
  });
}

// --- Receiver connection (main thread) --------------------------------------

void SampleHandler::setSession(std::shared_ptr<LYRRemoteDisplaySession> session,
                               const std::string& why) {
  std::shared_ptr<LYRRemoteDisplaySession> old = session_.exchange(session);
  if (old && !session) {
    statistics_timer_.reset();
    report("streaming stopped: " + why);
  }
  // `old` is released here, on the main thread, unless a queue still holds it
  // for the frame it is working on.
}

void SampleHandler::disconnect() {
  if (!device_manager_) return;
  device_manager_->stopApplicationWithSessionID(session_id_);
  device_manager_->disconnectWithLeave(true);
}

void SampleHandler::deviceDidComeOnline(const std::shared_ptr<LYRDevice>& device) {
  const auto& wanted = settings_.deviceID;
  if (finished_ || !device) return;
  if (wanted && !wanted->empty() && device->deviceID() != *wanted) return;
  report("found receiver \"" + device->friendlyName().value_or("?") + "\" at " +
         device->ipAddress() + ":" + std::to_string(device->servicePort()));
  std::shared_ptr<LYRDeviceManager> manager =
      options_.makeDeviceManager ? options_.makeDeviceManager(device)
                                 : LYRDeviceManager::create(device, kClientPackageName);
  // Replaces (and so drops) any manager made for an earlier announcement.
  device_manager_ = manager;
  manager->setDelegate(weak_from_this());
  manager->connect();
}

void SampleHandler::deviceManagerDidConnect(LYRDeviceManager& manager) {
  if (&manager != device_manager_.get()) return;
  auto keep = device_manager_;
  report("connected to \"" + manager.device()->friendlyName().value_or("?") + "\"");
  if (scanner_) scanner_->stopScan();
  if (manager.launchApplication(std::string(kMirroringApplicationID)) == kLYRInvalidRequestID) {
    manager.disconnect();
  }
}

void SampleHandler::deviceManagerDidConnectToCastApplication(
    LYRDeviceManager& manager, const std::optional<LYRApplicationMetadata>&,
    const std::optional<std::string>& sessionID, bool) {
  if (&manager != device_manager_.get()) return;
  session_id_ = sessionID;
  channel_ = options_.sessionFactory
                 ? LYRRemoteDisplayChannel::createWithSessionFactory(options_.sessionFactory)
                 : LYRRemoteDisplayChannel::create();
  if (!channel_) return;
  channel_->setDelegate(weak_from_this());
  manager.addChannel(channel_);
}

void SampleHandler::deviceManagerDidFailToConnectWithError(LYRDeviceManager& manager,
                                                           const std::shared_ptr<LYRError>& error) {
  if (&manager != device_manager_.get()) return;
  report("could not connect: " + Describe(error));
  setSession(nullptr, "the connection failed: " + Describe(error));
}

void SampleHandler::deviceManagerDidDisconnectWithError(LYRDeviceManager& manager,
                                                        const std::shared_ptr<LYRError>& error) {
  if (&manager != device_manager_.get()) return;
  setSession(nullptr, error ? "the receiver went away: " + Describe(error)
                            : std::string("disconnected from the receiver"));
}

void SampleHandler::deviceManagerDidDisconnectFromApplicationWithError(
    LYRDeviceManager& manager, const std::shared_ptr<LYRError>& error) {
  if (&manager != device_manager_.get()) return;
  setSession(nullptr, error ? "the receiver application stopped: " + Describe(error)
                            : std::string("the receiver application stopped"));
}

void SampleHandler::deviceManagerDidFailToConnectToApplicationWithError(
    LYRDeviceManager& manager, const std::shared_ptr<LYRError>& error) {
  if (&manager != device_manager_.get()) return;
  report("the receiver did not start the mirroring application: " + Describe(error));
}

void SampleHandler::remoteDisplayChannelDidConnect(
    const std::shared_ptr<LYRRemoteDisplayChannel>& channel) {
  if (channel != channel_) return;
  auto configuration = LYRRemoteDisplayConfiguration::create();
  configuration->videoStreamDescriptor()->setFrameRate(settings_.framerate);
  configuration->videoStreamDescriptor()->setResolution(settings_.resolution);
  configuration->audioStreamDescriptor()->setSampleRate(48000);
  configuration->setTargetDelay(settings_.delay);
  std::shared_ptr<LYRError> error;
  if (!channel->beginSessionWithConfiguration(configuration, &error)) {
    report("could not offer a session: " + Describe(error));
  }
}

void SampleHandler::remoteDisplayChannelDidBeginSession(
    const std::shared_ptr<LYRRemoteDisplayChannel>& channel,
    const std::shared_ptr<LYRRemoteDisplaySession>& session) {
  if (channel != channel_) return;
  beginStreaming(session);
}

void SampleHandler::beginStreaming(const std::shared_ptr<LYRRemoteDisplaySession>& session) {
  if (finished_ || !session) return;
  setSession(session, "");
  // Figures for the person, one statistics window after another.
  if (auto* ferrite = dynamic_cast<LYRRemoteDisplaySessionFerriteImpl*>(session.get())) {
    ferrite->setEventDelegate(statistics_reporter_);
    ferrite->beginAudioVideoStatsLogging();
    std::weak_ptr<LYRRemoteDisplaySession> weak = session;
    statistics_timer_ = platform::RunLoop::current().scheduleTimer(
        std::chrono::seconds(kStatisticsSeconds), std::chrono::seconds(kStatisticsSeconds),
        [weak](platform::Timer&) {
          auto strong = std::dynamic_pointer_cast<LYRRemoteDisplaySessionFerriteImpl>(weak.lock());
          if (!strong) return;
          strong->endAudioVideoStatsLogging();
          strong->beginAudioVideoStatsLogging();
        });
  }
  auto c = session->configuration();
  auto v = c->videoStreamDescriptor();
  report("streaming began: " + std::to_string(v->width()) + "x" + std::to_string(v->height()) +
         " at " + std::to_string(v->frameRate()) + " fps to " + c->ipv4Address().value_or("?") +
         " port " + std::to_string(c->port()) +
         (settings_.audio && c->audioStreamDescriptor()->accepted() ? ", with sound"
                                                                     : ", without sound"));
  // The timer is resumed once, by the first session; later ones find it
  // running.
  if (settings_.audio && !options_.manualAudioTicks && !audio_timer_resumed_.exchange(true)) {
    audio_timer_->resume();
  }
}

void SampleHandler::remoteDisplayChannelDeviceRejectedConfiguration(
    const std::shared_ptr<LYRRemoteDisplayChannel>& channel,
    const std::shared_ptr<LYRRemoteDisplayConfiguration>&, const std::shared_ptr<LYRError>& error) {
  if (channel != channel_) return;
  report("the receiver refused the session: " + Describe(error));
  setSession(nullptr, "the receiver refused the session");
  disconnect();
}
