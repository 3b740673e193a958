#ifndef EXTENSION_AUDIO_FEED_H_
#define EXTENSION_AUDIO_FEED_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "extension/audio_ring.h"
#include "extension/shared_slot.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/dispatch/timer_source.h"
#include "platform/replaykit/broadcast_sample.h"

class LYRRemoteDisplayAudioInput;
class LYRRemoteDisplaySession;

// The broadcast's sound feed: app-sound buffers of any size go into a ring
// on "processAudioProducerQueue"; a timer on "processAudioConsumerQueue"
// hands the session fixed 1024-frame blocks through the kit's audio input,
// as many as the elapsed time calls for at the sound's own rate, each with
// the host time it was captured at. Sound that waited longer than
// kMaxDepthSeconds is dropped rather than played late.
//
// Drop rules of the producer, each counted under its Drop value, in the
// order a buffer meets them (sound off drops nothing: nothing is taken):
//   kNoSession     no session runs;
//   kNoAudioBuffer the session's audio pool is empty: before a buffer is
//                  taken the producer borrows one pooled buffer and gives
//                  it back at once, so sound that the session could not
//                  hold now is dropped, not queued behind the ring;
//   kUnreadable    not interleaved linear PCM, or fewer bytes than frames;
//   kFormatChange  a format other than the ring's, until the consumer has
//                  started a ring in it;
//   kRingFull      the buffer does not fit whole in the ring.
// Sound dropped under the last four rules, when the buffer says how long it
// lasts, is noted in the ring where it fell; so are the sound the cap drops
// and a ring's unread sound when the format changes. The consumer tells the
// session of each through the audio input with the block that follows it,
// so the stream's clock skips exactly that sound there. Sound dropped with
// no session, or before the first ring, is before the stream's clock starts
// and is not told.
//
// Threads: offer() on the host thread; setSession() on the main thread;
// the producer and the consumer run on their own serial queues and share
// only the ring (single producer, single consumer) and a format change
// under a lock. Made and destroyed by the sample handler; queued work and
// the timer's ticks hold the feed (weakly for the timer) until done.
class AudioFeed : public std::enable_shared_from_this<AudioFeed> {
 public:
  // The consumer's tick: 1024 frames at 44,100 frames per second.
  static constexpr int64_t kTickNanoseconds = 23'219'954;
  static constexpr uint32_t kBlockFrames = 1024;
  // Sound older than this is dropped rather than played late.
  static constexpr double kMaxDepthSeconds = 0.25;

  enum class Drop { kNoSession, kNoAudioBuffer, kUnreadable, kFormatChange, kRingFull };
  static constexpr size_t kDropKinds = 5;

  struct Options {
    // The person's sound setting: off, nothing is ever taken.
    bool enabled = false;
    // Tests tick the consumer by hand (tickForTesting) and keep its timer
    // from running.
    bool manualTicks = false;
    // The host clock in nanoseconds; default: the monotonic clock.
    std::function<uint64_t()> hostClock;
  };

  static std::shared_ptr<AudioFeed> create(Options options);
  ~AudioFeed();

  bool enabled() const { return options_.enabled; }

  // Host thread: one app-sound buffer while `session` runs.
  void offer(const std::shared_ptr<const platform::replaykit::BroadcastSample>& sample,
             const std::shared_ptr<LYRRemoteDisplaySession>& session);

  // Main thread: the session blocks go to (nullptr: none). The first
  // session starts the consumer's timer when sound is on; it then runs for
  // the rest of the broadcast (later sessions find it running).
  void setSession(std::shared_ptr<LYRRemoteDisplaySession> session);

  // The broadcast's end: the timer stops and the audio input goes once the
  // tick in work is done.
  void stop();

  // Frames in the ring now.
  int64_t buffered() const;
  uint64_t dropped(Drop why) const { return drops_[static_cast<size_t>(why)].load(); }

  // One consumer tick at once, on the consumer queue.
  void tickForTesting();
  void drainForTesting();

 private:
  explicit AudioFeed(Options options);
  void init();
  void produce(const platform::replaykit::BroadcastSample& sample);
  void consume();
  void drop(Drop why) { drops_[static_cast<size_t>(why)]++; }

  Options options_;
  std::array<std::atomic<uint64_t>, kDropKinds> drops_{};
  SharedSlot<LYRRemoteDisplaySession> session_;
  std::shared_ptr<platform::dispatch::SerialQueue> producer_queue_;
  std::shared_ptr<platform::dispatch::SerialQueue> consumer_queue_;
  std::unique_ptr<platform::dispatch::TimerSource> timer_;
  std::atomic<bool> timer_resumed_{false};
  SharedSlot<AudioRing> ring_;
  // A format change seen by the producer, for the consumer to apply.
  std::mutex pending_format_mutex_;
  std::optional<platform::AudioStreamFormat> pending_format_;
  // The consumer's own.
  std::unique_ptr<LYRRemoteDisplayAudioInput> input_;
  std::vector<uint8_t> block_;
  uint64_t drain_origin_ = 0;
  uint64_t drained_frames_ = 0;
  // Frames the cap skipped that the session has not been told of yet (it
  // is told with the next block).
  uint64_t unreported_skip_ = 0;
};

#endif  // EXTENSION_AUDIO_FEED_H_
