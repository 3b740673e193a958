#pragma once

#include <memory>

#include "kit/remote_display/inputs/av_player_item_audio_tap_impl.h"

// A host's handle on a player-item audio tap: forwards to its
// implementation and takes the tap off the item when it goes.
class LYRAVPlayerItemAudioTap {
 public:
  // nullptr when the implementation cannot be made.
  static std::unique_ptr<LYRAVPlayerItemAudioTap> create(
      const std::shared_ptr<LYRRemoteDisplaySession>& session);
  ~LYRAVPlayerItemAudioTap() { reset(); }

  std::shared_ptr<LYRRemoteDisplaySession> session() const { return impl_->session(); }
  std::shared_ptr<platform::PlayerItem> playerItem() const { return impl_->playerItem(); }
  std::shared_ptr<const platform::PlayerItem::AssetTrack> assetTrack() const {
    return impl_->assetTrack();
  }
  void setPlayerItem(const std::shared_ptr<platform::PlayerItem>& item,
                     const std::shared_ptr<const platform::PlayerItem::AssetTrack>& track) {
    impl_->setPlayerItem(item, track);
  }
  void reset() { impl_->reset(); }
  LYRAVPlayerItemAudioTapImpl& impl() const { return *impl_; }

 private:
  explicit LYRAVPlayerItemAudioTap(std::shared_ptr<LYRAVPlayerItemAudioTapImpl> impl)
      : impl_(std::move(impl)) {}
  const std::shared_ptr<LYRAVPlayerItemAudioTapImpl> impl_;
};
