#ifndef EXTENSION_VIDEO_FEED_H_
#define EXTENSION_VIDEO_FEED_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "extension/video_processor.h"
#include "platform/dispatch/memory_pressure_source.h"
#include "platform/dispatch/semaphore.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/replaykit/broadcast_sample.h"

class LYRRemoteDisplaySession;

// The broadcast's video feed: takes screen frames from the host, keeps at
// most one in flight, brings each to the stream's picture (VideoProcessor)
// and enqueues it to the session. This is where the video path's thread
// hops and drop rules are written down, in the order a frame meets them.
//
// Thread hops of one screen frame, capture to socket:
//   1. source thread -> host thread ("broadcast-host", the broadcast host
//      posts every sample; the handler is called there);
//   2. host thread -> "processVideoQueue" (offer(), here);
//   3. "processVideoQueue" -> "lyra.cast.io" (the session's
//      enqueueVideoFrame posts the frame to the streaming stack);
//   4. "lyra.cast.io" -> the encoder's own thread (the H.264 compression
//      session encodes off the IO thread);
//   5. encoder thread -> "lyra.cast.io" (the encoded frame is posted back to
//      the frame sender, the transport and the UDP socket).
//
// Drop rules, each counted under its Drop value. The feed applies all of
// them before hop 3; what the streaming stack drops later (frames whose
// time did not advance, too many frames in flight at the sender) is the
// stack's own business.
//   kNoSession     no session: nothing is streamed (the host thread); the
//                  newest such frame with a picture is kept, and a session
//                  that begins takes it at once (sessionBegan) rather than
//                  waiting up to a frame interval for the next capture;
//   kNotOnePicture not exactly one valid, ready sample with a picture;
//   kFrameInFlight the previous frame is still being made: one frame in
//                  flight, later ones are dropped, never queued;
//   kLowMemory     the resampler path with the memory gate closed (less
//                  free memory than kMinimumAvailableMemory, or the two
//                  seconds after a memory-pressure event);
//   kNoPicture     the processor made no picture: the session gave no
//                  buffer, the buffers were freed under memory pressure,
//                  or the source's format is not handled (the video queue).
//
// Made and destroyed by the sample handler; offer() is called on the host
// thread, everything else from any thread. Queued work holds the feed until
// it is done.
class VideoFeed : public std::enable_shared_from_this<VideoFeed> {
 public:
  // Below this much free memory the resampler path drops frames.
  static constexpr uint64_t kMinimumAvailableMemory = 19'000'000;
  // How long a memory-pressure event keeps the gate closed.
  static constexpr int kPressurePauseSeconds = 2;

  enum class Drop { kNoSession, kNotOnePicture, kFrameInFlight, kLowMemory, kNoPicture };
  static constexpr size_t kDropKinds = 5;

  struct Options {
    VideoProcessor::Path path = VideoProcessor::Path::kResampler;
    std::string filterName = "linear";
    // Free memory in bytes; default: the platform's count.
    std::function<uint64_t()> availableMemory;
    // Told on the video queue, once per session, when the first picture
    // was handed to that session.
    std::function<void(const std::shared_ptr<LYRRemoteDisplaySession>&)> firstPicture;
  };

  // The queue "processVideoQueue", the one-permit semaphore, the processor
  // and the memory-pressure source.
  static std::shared_ptr<VideoFeed> create(Options options);
  ~VideoFeed();

  // Host thread: one screen frame for `session` (nullptr: none running).
  void offer(const std::shared_ptr<const platform::replaykit::BroadcastSample>& sample,
             const std::shared_ptr<LYRRemoteDisplaySession>& session);
  // A session began (any thread, after it is published to the host
  // thread): the newest frame offered while none ran goes to it now.
  void sessionBegan(const std::shared_ptr<LYRRemoteDisplaySession>& session);

  // Waits for the frame in work, then lets go of every buffer and session
  // of the processor (the broadcast's end).
  void invalidate();

  bool memoryAvailable() const;
  // A memory-pressure event: the gate closes for kPressurePauseSeconds,
  // further events are ignored meanwhile, the processor frees its buffers.
  void onMemoryPressure();

  uint64_t dropped(Drop why) const { return drops_[static_cast<size_t>(why)].load(); }
  uint64_t delivered() const { return delivered_.load(); }

  // Waits until the queue has done what it holds.
  void drainForTesting() { queue_->drain(); }

 private:
  explicit VideoFeed(Options options);
  void init();
  void drop(Drop why) { drops_[static_cast<size_t>(why)]++; }
  void process(const std::shared_ptr<const platform::replaykit::BroadcastSample>& sample,
               const std::shared_ptr<LYRRemoteDisplaySession>& session);

  Options options_;
  std::shared_ptr<platform::dispatch::SerialQueue> queue_;
  // One permit: taken on the host thread, given back on the queue on every
  // path, so a frame that finds it taken is dropped instead of queued.
  platform::dispatch::Semaphore permit_{1};
  std::unique_ptr<VideoProcessor> processor_;  // on the queue only
  // The session that got a picture last, for firstPicture (queue only);
  // compared by owner, so a new session at a freed one's address differs.
  std::weak_ptr<LYRRemoteDisplaySession> pictured_session_;
  std::unique_ptr<platform::dispatch::MemoryPressureSource> pressure_source_;
  std::atomic<bool> low_memory_{false};
  std::atomic<bool> pressure_paused_{false};
  std::array<std::atomic<uint64_t>, kDropKinds> drops_{};
  std::atomic<uint64_t> delivered_{0};
  // The newest frame offered while no session ran; taken by sessionBegan,
  // let go by invalidate.
  std::mutex held_mutex_;
  std::shared_ptr<const platform::replaykit::BroadcastSample> held_;  // guarded by held_mutex_
};

#endif  // EXTENSION_VIDEO_FEED_H_
