#ifndef PLATFORM_AVPLAYER_PLAYER_ITEM_VIDEO_OUTPUT_H_
#define PLATFORM_AVPLAYER_PLAYER_ITEM_VIDEO_OUTPUT_H_

#include <deque>
#include <memory>
#include <mutex>

#include "platform/media/pixel_buffer.h"

namespace platform {

// Hands out the pictures of a playing item for a moment of item time: the
// player pushes each decoded picture (4:2:0 bi-planar, video range) when its
// time comes; a consumer asks which item time a host time is and takes the
// newest picture due by then. Thread-safe: the player's thread pushes, the
// consumer's thread asks.
class PlayerItemVideoOutput {
 public:
  // Only '420v' output is offered; nullptr for any other format.
  static std::shared_ptr<PlayerItemVideoOutput> create(PixelFormat format);

  // Item seconds at a host-clock time (seconds); negative before playback
  // began or when the output is attached to no playing item.
  double itemTimeForHostTime(double hostSeconds) const;
  // Whether a picture due by `itemTime` was pushed since the last copy.
  bool hasNewPixelBufferForItemTime(double itemTime) const;
  // The newest picture due by `itemTime` (older ones are dropped), and its
  // item time; nullptr when there is none new.
  std::shared_ptr<PixelBuffer> copyPixelBufferForItemTime(double itemTime, double* displayTime);

  // The player's side.
  void setPlaybackStart(double hostSeconds);  // negative: not playing
  void push(std::shared_ptr<PixelBuffer> picture, double itemTime);

 private:
  PlayerItemVideoOutput() = default;
  struct Picture {
    std::shared_ptr<PixelBuffer> buffer;
    double itemTime;
  };
  // At most this many pictures wait: a consumer that stopped asking does not
  // make the output hold the whole item.
  static constexpr size_t kMaxQueued = 8;

  mutable std::mutex mutex_;
  double start_ = -1;            // guarded by mutex_
  std::deque<Picture> queue_;    // guarded by mutex_
};

}  // namespace platform

#endif  // PLATFORM_AVPLAYER_PLAYER_ITEM_VIDEO_OUTPUT_H_
