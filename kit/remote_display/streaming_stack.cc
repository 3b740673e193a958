/*
 * Builds, runs and dismantles the sending side of one mirroring session. Begin checks the
 * configuration on the caller's thread and posts Initialize to the IO thread, where the transport,
 * the sender and the accepted streams are created. Their status callbacks publish the frame inputs
 * and feed Record, which settles one start result that Start can wait for. Later requests are
 * posted to the same IO thread, so most state needs no lock; what other threads share during the
 * start is under init_mutex_. The destructor posts the teardown and then joins the IO thread.
 */
#include "kit/remote_display/streaming_stack.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <string>

#include "base/bind.h"
#include "base/location.h"
#include "base/message_loop/message_loop.h"
#include "base/thread_task_runner_handle.h"
#include "base/time/default_tick_clock.h"
#include "base/values.h"
#include "crypto/nss_util.h"
#include "kit/base/logger.h"
#include "kit/remote_display/audio_bus_pool.h"
#include "kit/remote_display/cast_event_subscriber.h"
#include "kit/remote_display/ferrite_runtime.h"
#include "kit/remote_display/remote_display_configuration.h"
#include "media/base/video_toolbox_glue.h"
#include "media/cast/logging/logging_impl.h"
#include "media/cast/logging/receiver_time_offset_estimator_impl.h"
#include "media/cast/logging/stats_event_subscriber.h"
#include "platform/dispatch/main_queue.h"

namespace {

using media::cast::OperationalStatus;

// The raw 16 bytes, not hexadecimal text. The explicit length keeps zero bytes inside the key from
// ending the string early.
std::string KeyBytes(const LYRAes128Key& key) {
  return std::string(reinterpret_cast<const char*>(key.bytes.data()), key.bytes.size());
}

// The fixed video bit rate of every stack started from now on; 0 for the
// configuration's own limits.
std::atomic<int32_t> g_fixed_video_bitrate{0};

}  // namespace

void StreamingStack::setFixedVideoBitrate(int32_t bitsPerSecond) {
  // Negative rates are stored as 0, meaning no fixed rate. Initialize loads the value once, so a
  // stack already built keeps its rate.
  g_fixed_video_bitrate = std::max(0, bitsPerSecond);
}

// The sample rate is read through the member because the parameter has been moved from by then.
// This relies on configuration_ being declared before audio_sample_rate_.
StreamingStack::StreamingStack(std::shared_ptr<LYRRemoteDisplayConfiguration> configuration)
    : io_thread_("lyra.cast.io"),
      audio_thread_("lyra.cast.audio"),
      configuration_(std::move(configuration)),
      audio_sample_rate_(configuration_->audioStreamDescriptor()->sampleRate()) {}

StreamingStack::~StreamingStack() {
  if (io_thread_.IsRunning()) {
    // Stop runs the tasks already queued before it joins, so the teardown comes after all earlier
    // posts. That join is also why tasks may hold an unretained pointer to this object.
    io_thread_.task_runner()->PostTask(
        FROM_HERE, base::Bind(&StreamingStack::TearDownOnIO, base::Unretained(this)));
    io_thread_.Stop();
  }
}

bool StreamingStack::Prepare() {
  // Makes a second call harmless: Begin calls this whether or not the creator prepared early.
  if (io_thread_.IsRunning()) return true;
  if (!io_thread_.StartWithOptions(base::Thread::Options(base::MessageLoop::TYPE_IO, 0))) {
    return false;
  }
  // Read here: the creator's thread completes the configuration meanwhile.
  const auto& a = *configuration_->audioStreamDescriptor();
  io_thread_.task_runner()->PostTask(
      FROM_HERE, base::Bind(&StreamingStack::PrepareOnIO, base::Unretained(this), a.sampleRate(),
                            static_cast<int>(a.channels())));
  return true;
}

void StreamingStack::PrepareOnIO(double sample_rate, int channels) {
  if (!audio_thread_.Start()) return;  // Initialize reports it
  audio_thread_.task_runner()->PostTask(
      FROM_HERE,
      base::Bind(&FerriteRuntime::warmUpAudioEncoder, sample_rate, channels, kAudioBitrate));
  // Initialize is queued behind this task on the same thread, so it finds these libraries already
  // brought up.
  crypto::EnsureNSSInit();
  media::VideoToolboxGlue::Get();
}

bool StreamingStack::Begin() {
  // Record compares these flags with the published inputs to decide when the start is complete, so
  // they are fixed before anything is posted.
  expect_audio_ = configuration_->audioStreamDescriptor()->accepted();
  expect_video_ = configuration_->videoStreamDescriptor()->accepted();
  if (!expect_audio_ && !expect_video_) return false;
  const auto& address = configuration_->ipv4Address();
  net::IPAddressNumber number;
  // Only an address literal parses here; a host name is refused, not looked up.
  if (!address || !net::ParseIPLiteralToNumber(*address, &number)) return false;
  const int32_t port = configuration_->port();
  // The range is checked before the cast to 16 bits, which would otherwise turn 65537 into port 1.
  if (port < 1 || port > 65535) return false;
  remote_end_point_ = net::IPEndPoint(number, static_cast<uint16_t>(port));
  if (!Prepare()) return false;
  io_thread_.task_runner()->PostTask(
      FROM_HERE, base::Bind(&StreamingStack::Initialize, base::Unretained(this)));
  return true;
}

bool StreamingStack::Start(int timeout_seconds) {
  if (!Begin()) return false;
  std::unique_lock<std::mutex> lock(init_mutex_);
  // The wait releases init_mutex_, which Record needs to deliver the result. The predicate covers
  // both a result recorded before the wait and a spurious wake-up.
  if (!init_cv_.wait_for(lock, std::chrono::seconds(timeout_seconds),
                         [&] { return init_finished_; })) {
    // Late reports find the hand-shake over and change nothing.
    init_finished_ = true;
    // A timeout does not dismantle what Initialize has built; that stays until the destructor
    // runs.
    init_successful_ = false;
  }
  return init_successful_;
}

void StreamingStack::Initialize() {
  // A second attempt in case the one in PrepareOnIO failed. The environment below takes this
  // thread's task runner, so the thread has to be running first.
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
  // Subscribed for the stack's whole life, unlike the two statistics subscribers, so the estimator
  // also sees events logged before a statistics window opens.
  environment_->Logging()->AddRawEventSubscriber(offset_estimator_.get());

  const int32_t delay = configuration_->targetDelay();
  const auto& a = *configuration_->audioStreamDescriptor();
  const auto& v = *configuration_->videoStreamDescriptor();

  // What both streams take alike from their descriptors.
  auto fill = [delay](const LYRStreamDescriptor& d, media::cast::StreamSenderConfig* c) {
    c->ssrc = d.ssrc();
    c->receiver_ssrc = d.receiverSsrc();
    c->min_playout_delay = base::TimeDelta::FromMilliseconds(delay);
    // OnAudioStatus sizes the audio bus pool for the same span, 0.4 seconds; change the two
    // together.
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
  // The process-wide rate wins over the descriptor. With it, or with adaptation disabled, minimum,
  // maximum and start are equal, leaving no room to adapt: a fixed rate of 4000000 sets all three
  // to 4000000. Only the last branch gives a range.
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
  // The clamp comes before the signed cast, so a height of 3000000000 becomes 2147483647 and not a
  // negative number.
  video.expected_frame_height = static_cast<int32_t>(std::min<uint32_t>(v.height(), INT32_MAX));

  transport_sender_ = media::cast::CastTransportSender::Create(
      nullptr, environment_->Clock(), net::IPEndPoint(), remote_end_point_,
      scoped_ptr<base::DictionaryValue>(),
      base::Bind(&StreamingStack::OnTransportStatus, base::Unretained(this)),
      base::Bind(&StreamingStack::LogRawTransportEvents, base::Unretained(this)),
      base::TimeDelta::FromSeconds(1), media::cast::PacketReceiverCallback(),
      base::ThreadTaskRunnerHandle::Get());
  // The sender gets a bare pointer; transport_sender_ remains the owner and has to outlive it.
  sender_ = media::cast::CastSender::Create(environment_, transport_sender_.get());
  // Only the streams the receiver accepted: one it did not take would
  // never be acknowledged.
  if (expect_video_) {
    sender_->InitializeVideo(video, base::Bind(&StreamingStack::OnVideoStatus, base::Unretained(this)),
                             media::cast::CreateVideoEncodeAcceleratorCallback(),
                             media::cast::CreateVideoEncodeMemoryCallback());
  }
  if (expect_audio_) {
    sender_->InitializeAudio(audio, base::Bind(&StreamingStack::OnAudioStatus, base::Unretained(this)));
  }
}

// The stack goes in this order: the statistics window's last report,
// the statistics subscribers, the event delegate and its subscriber, the
// audio thread (its queued work runs first), the sender before the
// transport it sends through, the pool, the inputs, the environment.
void StreamingStack::TearDownOnIO() {
  Witness();
  // Has to run while the environment, the statistics and the delegate are all in place, since it
  // unsubscribes the first two and reports to the third.
  EndStatsOnIO();
  Witness();
  // The window's end took the statistics subscribers out of the logger.
  if (environment_ && offset_estimator_) {
    environment_->Logging()->RemoveRawEventSubscriber(offset_estimator_.get());
  }
  // The logger holds bare pointers, so subscribers are freed only after their removal. The
  // estimator goes last because both statistics subscribers were given a pointer to it.
  video_stats_.reset();
  audio_stats_.reset();
  offset_estimator_.reset();
  Witness();
  // Empty weak pointers count as expired, so this unregisters the subscriber and puts nothing
  // back, which allows it to be freed next.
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
    // Producers fetch the inputs from their own threads and get null from here on. One that
    // already holds a reference keeps its input object alive.
    std::lock_guard<std::mutex> lock(init_mutex_);
    video_frame_input_ = nullptr;
    audio_frame_input_ = nullptr;
  }
  Witness();
  environment_ = nullptr;
  Witness();
}

void StreamingStack::Witness() {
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
    // Held only for the copy. The witness is called after the release, so it can use VideoInput or
    // AudioInput without deadlocking.
    std::lock_guard<std::mutex> lock(init_mutex_);
    view.audioBusPool = audio_bus_pool_ != nullptr;
    view.frameInputs = video_frame_input_ || audio_frame_input_;
  }
  view.environment = environment_ != nullptr;
  teardown_witness_(view);
}

void StreamingStack::OnTransportStatus(media::cast::CastTransportStatus status) {
  if (Finished()) return;  // socket errors later change nothing
  // Success here does not finish the start by itself, because Record still waits for the inputs of
  // the expected streams. Any other status ends it as a failure.
  Record(status == media::cast::TRANSPORT_AUDIO_INITIALIZED ||
         status == media::cast::TRANSPORT_VIDEO_INITIALIZED);
}

void StreamingStack::OnVideoStatus(media::cast::OperationalStatus status) {
  // The same callback serves two phases: until the start is settled a status is a start result,
  // afterwards it can only report a broken encoder.
  if (Finished()) return ReportIfBroken(status);
  if (status != media::cast::STATUS_INITIALIZED) return Record(false);
  {
    // The input is stored before Record, which looks for it. The inner scope ends first because
    // Record locks the same non-recursive mutex.
    std::lock_guard<std::mutex> lock(init_mutex_);
    video_frame_input_ = sender_->video_frame_input();
  }
  Record(true);
}

void StreamingStack::OnAudioStatus(media::cast::OperationalStatus status) {
  if (Finished()) return ReportIfBroken(status);
  if (status != media::cast::STATUS_INITIALIZED) return Record(false);
  {
    std::lock_guard<std::mutex> lock(init_mutex_);
    // Pool and input are published under one lock, so a producer that sees the audio input also
    // finds the pool.
    audio_bus_pool_ = AudioBusPool::create(
        configuration_->audioStreamDescriptor()->channels(),
        AudioBusPool::busCountFor(0.4, audio_sample_rate_));
    audio_frame_input_ = sender_->audio_frame_input();
  }
  Record(true);
}

// The transport's packet and frame events, every second, into the
// environment's logger.
void StreamingStack::LogRawTransportEvents(const std::vector<media::cast::PacketEvent>& packets,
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

void StreamingStack::SetTargetDelayOnIO(int32_t ms) {
  // Before Initialize has made the sender, or after the teardown, the request is dropped and not
  // remembered.
  if (sender_) sender_->SetTargetPlayoutDelay(base::TimeDelta::FromMilliseconds(ms));
}

void StreamingStack::PostSetTargetDelay(int32_t ms) {
  auto runner = io_thread_.task_runner();
  if (runner) {
    runner->PostTask(FROM_HERE_WITH_EXPLICIT_FUNCTION("set_target_delay"),
                     base::Bind(&StreamingStack::SetTargetDelayOnIO, base::Unretained(this), ms));
  }
}

void StreamingStack::PostToIO(const char* name, base::Closure task) {
  auto runner = io_thread_.task_runner();
  // Without a runner the task is discarded, not kept for a later start.
  if (runner) runner->PostTask(FROM_HERE_WITH_EXPLICIT_FUNCTION(name), task);
}

void StreamingStack::PostSetEventDelegate(
    std::weak_ptr<LYRRemoteDisplaySession> session,
    std::weak_ptr<LYRRemoteDisplaySessionFerriteEventDelegate> delegate) {
  // The task holds only weak pointers, so a queued request keeps neither the session nor the
  // delegate alive.
  PostToIO("set_event_delegate", base::Bind(&StreamingStack::SetEventDelegateOnIO,
                                            base::Unretained(this), std::move(session),
                                            std::move(delegate)));
}

void StreamingStack::PostBeginStats() {
  PostToIO("BeginAudioVideoStatsLogging",
           base::Bind(&StreamingStack::BeginStatsOnIO, base::Unretained(this)));
}

void StreamingStack::PostEndStats() {
  PostToIO("EndAudioVideoStatsLogging",
           base::Bind(&StreamingStack::EndStatsOnIO, base::Unretained(this)));
}

std::shared_ptr<LYRRemoteDisplaySessionFerriteEventDelegate> StreamingStack::EventDelegate() const {
  return event_subscriber_ ? event_subscriber_->delegate() : nullptr;
}

// The subscriber is registered exactly while a delegate is set: one that
// went away unnoticed is taken off before a new one goes on, so events
// are never forwarded twice.
void StreamingStack::SetEventDelegateOnIO(std::weak_ptr<LYRRemoteDisplaySession> session,
                          std::weak_ptr<LYRRemoteDisplaySessionFerriteEventDelegate> delegate) {
  if (!environment_ || !event_subscriber_) return;
  if (event_subscriber_registered_) {
    environment_->Logging()->RemoveRawEventSubscriber(event_subscriber_.get());
    event_subscriber_registered_ = false;
  }
  // Tested before the move below; a moved-from weak pointer would look expired and the subscriber
  // would never be registered.
  const bool set = !delegate.expired();
  event_subscriber_->setSession(std::move(session));
  event_subscriber_->setDelegate(std::move(delegate));
  if (set) {
    environment_->Logging()->AddRawEventSubscriber(event_subscriber_.get());
    event_subscriber_registered_ = true;
  }
}

void StreamingStack::BeginStatsOnIO() {
  // Checking audio_stats_ stands for both subscribers, which Initialize creates together and the
  // teardown frees together.
  if (stats_window_open_ || !environment_ || !audio_stats_) return;
  // Clears the previous window's figures so that the report covers this window alone.
  audio_stats_->Reset();
  video_stats_->Reset();
  environment_->Logging()->AddRawEventSubscriber(audio_stats_.get());
  environment_->Logging()->AddRawEventSubscriber(video_stats_.get());
  stats_window_open_ = true;
}

void StreamingStack::EndStatsOnIO() {
  if (!stats_window_open_) return;
  // No null checks are needed: a window opens only when these objects exist, and the teardown
  // closes it before freeing them.
  environment_->Logging()->RemoveRawEventSubscriber(audio_stats_.get());
  environment_->Logging()->RemoveRawEventSubscriber(video_stats_.get());
  if (event_subscriber_) {
    // The statistics are temporaries that last until this call returns, so the subscriber may read
    // them but must not keep the pointers.
    event_subscriber_->reportStats(audio_stats_->GetStats().get(),
                                   video_stats_->GetStats().get());
  }
  stats_window_open_ = false;
}

void StreamingStack::SetFailureHandler(std::function<void()> handler) {
  std::lock_guard<std::mutex> lock(failure_mutex_);
  // ReportIfBroken takes its copy at the first encoder failure, so a handler installed after that
  // is not called.
  failure_handler_ = std::move(handler);
}

scoped_refptr<media::cast::VideoFrameInput> StreamingStack::VideoInput() {
  // Null until OnVideoStatus has stored the input; the caller receives its own reference.
  std::lock_guard<std::mutex> lock(init_mutex_);
  return video_frame_input_;
}

scoped_refptr<media::cast::AudioFrameInput> StreamingStack::AudioInput() {
  std::lock_guard<std::mutex> lock(init_mutex_);
  return audio_frame_input_;
}

std::shared_ptr<AudioBusPool> StreamingStack::Pool() {
  std::lock_guard<std::mutex> lock(init_mutex_);
  return audio_bus_pool_;
}

// Lets a caller find out whether it is on a thread that the destructor would join, where
// destroying the stack would mean a thread waiting for itself.
bool StreamingStack::OnStackThread() const {
  auto io = io_thread_.task_runner();
  auto audio = audio_thread_.task_runner();
  return (io && io->BelongsToCurrentThread()) || (audio && audio->BelongsToCurrentThread());
}

bool StreamingStack::Finished() {
  std::lock_guard<std::mutex> lock(init_mutex_);
  // Only a snapshot: Start may time out right after it is taken, which is why Record tests the
  // flag again under its own lock.
  return init_finished_;
}

// One step's result: the hand-shake ends at the first failure or once
// every expected stream has its input. Recorded and signalled under the
// mutex, so the creator cannot miss it between its test and its wait.
void StreamingStack::Record(bool success) {
  bool successful;
  {
    std::lock_guard<std::mutex> lock(init_mutex_);
    if (init_finished_) return;
    // Failure sticks. With both streams expected, a video success finds no audio input and returns
    // to wait; an audio success then finishes with true, while an audio failure skips the wait and
    // finishes with false.
    init_successful_ = init_successful_ && success;
    if (init_successful_ && ((expect_video_ && !video_frame_input_) ||
                             (expect_audio_ && !audio_frame_input_))) {
      return;
    }
    init_finished_ = true;
    successful = init_successful_;
    init_cv_.notify_all();
  }
  // Called without the lock so that the handler can fetch the inputs. Only the call that set
  // init_finished_ gets this far, so it runs at most once.
  if (finished_handler_) finished_handler_(successful);
}

// An encoder that fails after the start leaves a session that sends
// nothing: its owner is told (once, on the main thread) and drops it.
void StreamingStack::ReportIfBroken(media::cast::OperationalStatus status) {
  if (status != media::cast::STATUS_CODEC_INIT_FAILED &&
      status != media::cast::STATUS_CODEC_RUNTIME_ERROR) {
    return;
  }
  std::function<void()> handler;
  {
    std::lock_guard<std::mutex> lock(failure_mutex_);
    // Audio and video encoders can both fail, or one can fail repeatedly; the first report wins.
    if (failed_) return;
    failed_ = true;
    handler = failure_handler_;
  }
  LYR_LOG("Encoder failed while streaming (status %d); ending the session.", status);
  // The queued copy may run after the stack has been destroyed, so the handler must not assume the
  // stack still exists.
  if (handler) platform::dispatch::AsyncMain(std::move(handler));
}
