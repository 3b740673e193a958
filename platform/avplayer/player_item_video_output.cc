/*
 * Buffers pictures between the thread that pushes them and the one that shows them, and converts
 * host time to item time. Pushing appends to a bounded queue and copying drains its due front,
 * under the one mutex that also guards the start time. Only the front is tested for being due, so
 * pictures must be pushed in item-time order.
 */
#include "platform/avplayer/player_item_video_output.h"

namespace platform {

std::shared_ptr<PlayerItemVideoOutput> PlayerItemVideoOutput::create(PixelFormat format) {
  if (format != PixelFormat::k420v) return nullptr;
  return std::shared_ptr<PlayerItemVideoOutput>(new PlayerItemVideoOutput());
}

double PlayerItemVideoOutput::itemTimeForHostTime(double hostSeconds) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (start_ < 0) return -1;
  return hostSeconds - start_;
}

bool PlayerItemVideoOutput::hasNewPixelBufferForItemTime(double itemTime) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !queue_.empty() && queue_.front().itemTime <= itemTime;
}

std::shared_ptr<PixelBuffer> PlayerItemVideoOutput::copyPixelBufferForItemTime(double itemTime,
                                                                             double* displayTime) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::shared_ptr<PixelBuffer> newest;
  // With 0.3 and 0.4 waiting, asking for 10 pops both and returns the 0.4 picture. When nothing is
  // due, displayTime is left unwritten.
  while (!queue_.empty() && queue_.front().itemTime <= itemTime) {
    newest = std::move(queue_.front().buffer);
    if (displayTime) *displayTime = queue_.front().itemTime;
    queue_.pop_front();
  }
  return newest;
}

void PlayerItemVideoOutput::setPlaybackStart(double hostSeconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  start_ = hostSeconds;
  // Pictures of a playback that ended must not be handed out later.
  if (hostSeconds < 0) queue_.clear();
}

void PlayerItemVideoOutput::push(std::shared_ptr<PixelBuffer> picture, double itemTime) {
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.push_back({std::move(picture), itemTime});
  while (queue_.size() > kMaxQueued) queue_.pop_front();
}

}  // namespace platform
