/*
 * Polls a player item for new pictures and hands them to the session. setPlayerItem adds a video
 * output and starts a repeating timer; each tick turns the host time into an item time and
 * enqueues the picture, if there is a new one. reset undoes both, and also runs on destruction, on
 * a change of item and when a tick finds the session gone.
 */
#include "kit/remote_display/inputs/av_player_item_video_tap.h"

#include <chrono>

#include "kit/remote_display/remote_display_configuration.h"
#include "platform/runloop/run_loop.h"

std::shared_ptr<LYRAVPlayerItemVideoTap> LYRAVPlayerItemVideoTap::create(
    const std::shared_ptr<LYRRemoteDisplaySession>& session) {
  return std::shared_ptr<LYRAVPlayerItemVideoTap>(new LYRAVPlayerItemVideoTap(session));
}

LYRAVPlayerItemVideoTap::~LYRAVPlayerItemVideoTap() { reset(); }

void LYRAVPlayerItemVideoTap::setPlayerItem(const std::shared_ptr<platform::PlayerItem>& item) {
  if (item == player_item_) return;
  reset();
  auto session = this->session();
  if (!item || !session) return;
  int videoTracks = 0;
  for (const auto& t : item->tracks()) {
    videoTracks += t.enabled && t.assetTrack.mediaType == platform::PlayerItem::kMediaTypeVideo;
  }
  if (videoTracks == 0) return;
  player_item_ = item;
  output_ = platform::PlayerItemVideoOutput::create(platform::PixelFormat::k420v);
  item->addOutput(output_);
  const double rate = session->configuration()->videoStreamDescriptor()->frameRate();
  // A rate of zero or less falls back to 30, which avoids dividing by zero; 30 gives about 33.3
  // ms.
  const auto interval = std::chrono::duration_cast<platform::Duration>(
      std::chrono::duration<double>(1.0 / (rate > 0 ? rate : 30)));
  // Weak, so the timer does not keep the tap alive.
  std::weak_ptr<LYRAVPlayerItemVideoTap> weak = weak_from_this();
  timer_ = platform::RunLoop::current().scheduleTimer(interval, interval, [weak](platform::Timer&) {
    if (auto self = weak.lock()) self->EnqueueNextAvailableFrame();
  });
}

void LYRAVPlayerItemVideoTap::reset() {
  if (player_item_ && output_) player_item_->removeOutput(output_);
  if (timer_) timer_->invalidate();
  timer_.reset();
  output_.reset();
  player_item_.reset();
}

void LYRAVPlayerItemVideoTap::EnqueueNextAvailableFrame() {
  auto session = this->session();
  if (!session) return reset();
  if (!output_) return;
  const double host = platform::HostSeconds();
  const double itemTime = output_->itemTimeForHostTime(host);
  // A tick without a new picture sends nothing, so a timer faster than the item makes no
  // duplicates.
  if (itemTime < 0 || !output_->hasNewPixelBufferForItemTime(itemTime)) return;
  if (auto buffer = output_->copyPixelBufferForItemTime(itemTime, nullptr)) {
    // Stamped with the host time, not the item time, so seeking back in the item does not turn
    // timestamps back.
    session->enqueueVideoFrame(std::move(buffer), host);
  }
}
