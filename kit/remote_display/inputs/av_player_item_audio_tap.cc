/*
 * Makes the host's tap handle only once its implementation exists, so the handle's forwarding
 * calls never meet a null pointer.
 */
#include "kit/remote_display/inputs/av_player_item_audio_tap.h"

std::unique_ptr<LYRAVPlayerItemAudioTap> LYRAVPlayerItemAudioTap::create(
    const std::shared_ptr<LYRRemoteDisplaySession>& session) {
  auto impl = LYRAVPlayerItemAudioTapImpl::create(session);
  if (!impl) return nullptr;
  return std::unique_ptr<LYRAVPlayerItemAudioTap>(new LYRAVPlayerItemAudioTap(std::move(impl)));
}
