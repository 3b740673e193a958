#pragma once

#include <memory>

#include "kit/remote_display/video_frame_input.h"
#include "platform/avplayer/player_item.h"
#include "platform/runloop/timer.h"

// Feeds a session with the pictures of a player item: a video output on the
// item and a repeating timer at the stream's frame rate on the run loop of
// the thread that attached it, which enqueues each new picture with the
// host time it was asked for. Used on that thread; owned by the host.
class LYRAVPlayerItemVideoTap : public LYRVideoFrameInput,
                                public std::enable_shared_from_this<LYRAVPlayerItemVideoTap> {
 public:
  static std::shared_ptr<LYRAVPlayerItemVideoTap> create(
      const std::shared_ptr<LYRRemoteDisplaySession>& session);
  ~LYRAVPlayerItemVideoTap() override;

  std::shared_ptr<platform::PlayerItem> playerItem() const { return player_item_; }
  void setPlayerItem(const std::shared_ptr<platform::PlayerItem>& item);
  void reset();
  bool hasOutput() const { return output_ != nullptr; }

 private:
  using LYRVideoFrameInput::LYRVideoFrameInput;
  void EnqueueNextAvailableFrame();

  std::shared_ptr<platform::PlayerItem> player_item_;
  std::shared_ptr<platform::PlayerItemVideoOutput> output_;
  std::shared_ptr<platform::Timer> timer_;
};
