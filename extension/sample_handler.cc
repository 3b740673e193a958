/*
 * Routes a screen broadcast's samples to a remote display session. Setup builds a video feed, an
 * audio feed and a receiver connection from stored settings; the connection reports session
 * changes, which setSession publishes in session_ and passes to the feeds. Each incoming sample is
 * paired with the session current at that moment. Connection calls made from the broadcast
 * callbacks are run on the main queue.
 */
#include "extension/sample_handler.h"

#include "kit/remote_display/remote_display_session.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/user_defaults.h"

using platform::replaykit::BroadcastSample;
using platform::replaykit::SampleBufferType;

std::shared_ptr<SampleHandler> SampleHandler::create() { return create(Options()); }

std::shared_ptr<SampleHandler> SampleHandler::create(Options options) {
  // Two steps are needed because weak_from_this() yields an empty pointer until a shared_ptr owns
  // the object, so init() cannot run from the constructor.
  std::shared_ptr<SampleHandler> handler(new SampleHandler(std::move(options)));
  handler->init();
  return handler;
}

SampleHandler::SampleHandler(Options options) : options_(std::move(options)) {}

void SampleHandler::init() {
  std::unique_ptr<platform::UserDefaults> store = platform::UserDefaults::Open("group.beamtide");
  settings_ = ReadSettings(store.get());

  // The callbacks below are handed to objects this handler owns; a strong capture could form a
  // cycle and keep it alive.
  std::weak_ptr<SampleHandler> weak = weak_from_this();
  // The stream is said to begin only once a picture reached its session.
  auto firstPicture = [weak](const std::shared_ptr<LYRRemoteDisplaySession>& session) {
    std::weak_ptr<LYRRemoteDisplaySession> which = session;
    platform::dispatch::AsyncMain([weak, which] {
      auto self = weak.lock();
      // connection_ is tested as well because the video feed is created before it.
      if (self && self->connection_) self->connection_->pictureSubmitted(which);
    });
  };
  video_ = VideoFeed::create(
      {options_.videoPath, settings_.filterName, options_.availableMemory, firstPicture});
  audio_ = AudioFeed::create({settings_.audio, options_.manualAudioTicks, options_.hostClock});

  ReceiverConnection::Options connection = options_.connection;
  // The caller's callback is moved into told before the assignment replaces it, so it still runs,
  // after the handler has taken the session.
  connection.session = [weak, told = std::move(connection.session)](
                           std::shared_ptr<LYRRemoteDisplaySession> session, const std::string& why) {
    if (auto self = weak.lock()) self->setSession(session);
    if (told) told(std::move(session), why);
  };
  connection_ = ReceiverConnection::create(settings_, std::move(connection));
}

SampleHandler::~SampleHandler() = default;

void SampleHandler::setSession(std::shared_ptr<LYRRemoteDisplaySession> session) {
  // The old session is released here, on the main thread, unless a queue
  // still holds it for the frame it is working on.
  session_.store(session);
  // A null session is passed to audio but not to video, which is told of beginnings alone.
  if (session) video_->sessionBegan(session);
  audio_->setSession(std::move(session));
}

void SampleHandler::broadcastStarted() {
  std::weak_ptr<ReceiverConnection> weak = connection_;
  platform::dispatch::AsyncMain([weak] {
    if (auto connection = weak.lock()) connection->start();
  });
  initAnalytics();
}

void SampleHandler::initAnalytics() {
  std::unique_ptr<platform::UserDefaults> store = platform::UserDefaults::Open("group.beamtide");
  // If the store cannot be opened, collection stays off.
  const bool enabled = store && store->boolForKey("analyticsEnabled");
  analytics_.start();
  analytics_.setCollectionEnabled(enabled);
}

void SampleHandler::broadcastFinished() {
  std::shared_ptr<ReceiverConnection> connection = connection_;
  // Waits for finish() to return before the feeds are shut down.
  platform::dispatch::SyncMain([connection] { connection->finish(); });
  audio_->stop();
  video_->invalidate();
}

void SampleHandler::broadcastSoundChanged(bool running, const std::string& why) {
  std::weak_ptr<ReceiverConnection> weak = connection_;
  platform::dispatch::AsyncMain([weak, running, why] {
    if (auto connection = weak.lock()) connection->soundSourceChanged(running, why);
  });
}

void SampleHandler::processSampleBuffer(const std::shared_ptr<const BroadcastSample>& sample,
                                        SampleBufferType type) {
  // Loaded once, so a concurrent change cannot split one sample between two sessions; the result
  // may be null.
  std::shared_ptr<LYRRemoteDisplaySession> session = session_.load();
  switch (type) {
    case SampleBufferType::kAudioApp:
      audio_->offer(sample, session);
      return;
    case SampleBufferType::kVideo:
      video_->offer(sample, session);
      return;
    // Microphone samples are dropped.
    case SampleBufferType::kAudioMic:
      return;
  }
}

void SampleHandler::drainQueuesForTesting() {
  audio_->drainForTesting();
  video_->drainForTesting();
}
