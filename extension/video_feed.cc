#include "extension/video_feed.h"

#include <chrono>

#include "kit/remote_display/remote_display_session.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/available_memory.h"

using platform::replaykit::BroadcastSample;

std::shared_ptr<VideoFeed> VideoFeed::create(Options options) {
  std::shared_ptr<VideoFeed> feed(new VideoFeed(std::move(options)));
  feed->init();
  return feed;
}

VideoFeed::VideoFeed(Options options) : options_(std::move(options)) {
  if (!options_.availableMemory) options_.availableMemory = [] { return platform::AvailableMemory(); };
}

void VideoFeed::init() {
  std::weak_ptr<VideoFeed> weak = weak_from_this();
  queue_ = platform::dispatch::SerialQueue::create("processVideoQueue");
  processor_ = std::make_unique<VideoProcessor>(options_.path, options_.filterName, [weak] {
    auto self = weak.lock();
    return self && self->memoryAvailable();
  });
  // Every kind of event the kernel reports closes the gate; which one it
  // was does not matter.
  pressure_source_ = platform::dispatch::MemoryPressureSource::create(
      platform::dispatch::kMemoryPressureNormal | platform::dispatch::kMemoryPressureWarn |
          platform::dispatch::kMemoryPressureCritical,
      [weak](uint32_t) {
        if (auto self = weak.lock()) self->onMemoryPressure();
      });
}

VideoFeed::~VideoFeed() {
  pressure_source_.reset();
  // The queue finishes what it holds (each block holds what it needs).
  queue_.reset();
}

bool VideoFeed::memoryAvailable() const {
  if (low_memory_.load()) return false;
  return options_.availableMemory() > kMinimumAvailableMemory;
}

void VideoFeed::offer(const std::shared_ptr<const BroadcastSample>& sample,
                      const std::shared_ptr<LYRRemoteDisplaySession>& session) {
  const bool one_picture = sample && sample->numSamples == 1 && sample->valid &&
                           sample->dataReady && sample->imageBuffer;
  if (!session) {
    if (one_picture) {
      std::lock_guard<std::mutex> lock(held_mutex_);
      held_ = sample;
    }
    return drop(Drop::kNoSession);
  }
  if (!one_picture) return drop(Drop::kNotOnePicture);
  if (!permit_.tryWait()) return drop(Drop::kFrameInFlight);
  if (options_.path == VideoProcessor::Path::kResampler && !memoryAvailable()) {
    permit_.signal();
    return drop(Drop::kLowMemory);
  }
  auto self = shared_from_this();
  queue_->async([self, sample, session] { self->process(sample, session); });
}

void VideoFeed::process(const std::shared_ptr<const BroadcastSample>& sample,
                        const std::shared_ptr<LYRRemoteDisplaySession>& session) {
  std::shared_ptr<platform::PixelBuffer> frame =
      processor_->process(*sample->imageBuffer, sample->orientation.value_or(0), *session);
  if (frame) {
    session->enqueueVideoFrame(std::move(frame), sample->presentationTime);
    delivered_++;
    if (pictured_session_.owner_before(session) || session.owner_before(pictured_session_)) {
      pictured_session_ = session;
      if (options_.firstPicture) options_.firstPicture(session);
    }
  } else {
    drop(Drop::kNoPicture);
  }
  permit_.signal();
}

void VideoFeed::sessionBegan(const std::shared_ptr<LYRRemoteDisplaySession>& session) {
  std::shared_ptr<const BroadcastSample> held;
  {
    std::lock_guard<std::mutex> lock(held_mutex_);
    held = std::move(held_);
  }
  // A newer frame that already reached the session makes this one late:
  // the stack drops a frame whose time does not advance.
  if (held && session) offer(held, session);
}

void VideoFeed::invalidate() {
  {
    std::lock_guard<std::mutex> lock(held_mutex_);
    held_ = nullptr;
  }
  auto self = shared_from_this();
  // Frames already queued finish before the processor lets go of its
  // buffers and sessions.
  queue_->sync([self] { self->processor_->invalidate(); });
}

void VideoFeed::onMemoryPressure() {
  // Further events are ignored until the pause ends.
  if (pressure_paused_.exchange(true)) return;
  low_memory_ = true;
  auto self = shared_from_this();
  // On the queue, so no pass is using the buffers when they go.
  queue_->async([self] { self->processor_->freeMemory(); });
  std::weak_ptr<VideoFeed> weak = self;
  platform::dispatch::AfterMain(std::chrono::seconds(kPressurePauseSeconds), [weak] {
    if (auto s = weak.lock()) {
      s->low_memory_ = false;
      s->pressure_paused_ = false;
    }
  });
}
