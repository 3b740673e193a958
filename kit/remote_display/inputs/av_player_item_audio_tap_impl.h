#pragma once

#include <memory>
#include <mutex>

#include "kit/remote_display/remote_display_audio_input.h"
#include "kit/remote_display/remote_display_session.h"
#include "platform/avplayer/player_item.h"

// Takes the sound of a player item's audio track through a processing tap
// and hands it to the session (converted first when the tap's format is not
// the session's), leaving silence for the item's own playback. The tap keeps
// this object as its storage until the tap is finalized; the item and track
// are guarded by a lock because the tap's callbacks run on the player's
// render thread and may reset it.
class LYRAVPlayerItemAudioTapImpl
    : public std::enable_shared_from_this<LYRAVPlayerItemAudioTapImpl> {
 public:
  static std::shared_ptr<LYRAVPlayerItemAudioTapImpl> create(
      const std::shared_ptr<LYRRemoteDisplaySession>& session);

  std::shared_ptr<LYRRemoteDisplaySession> session() const { return session_.lock(); }
  std::shared_ptr<platform::PlayerItem> playerItem() const;
  std::shared_ptr<const platform::PlayerItem::AssetTrack> assetTrack() const;

  void setPlayerItem(const std::shared_ptr<platform::PlayerItem>& item,
                     const std::shared_ptr<const platform::PlayerItem::AssetTrack>& track);
  void reset();

  // The tap's callbacks (public for the tap and for tests).
  void prepare(const platform::AudioStreamFormat& processingFormat);
  void unprepare();
  void process(platform::AudioProcessingTap& tap, uint32_t frames, uint32_t flags,
               platform::AudioBufferList& buffers, uint32_t* framesOut, uint32_t* flagsOut);
  bool hasConverter() const;

 private:
  explicit LYRAVPlayerItemAudioTapImpl(const std::shared_ptr<LYRRemoteDisplaySession>& session)
      : session_(session) {}
  bool Install(const std::shared_ptr<platform::PlayerItem>& item,
               const platform::PlayerItem::AssetTrack& track);

  const std::weak_ptr<LYRRemoteDisplaySession> session_;
  mutable std::mutex mutex_;
  std::shared_ptr<platform::PlayerItem> player_item_;                      // guarded by mutex_
  std::shared_ptr<const platform::PlayerItem::AssetTrack> asset_track_;    // guarded by mutex_
  // Render thread.
  std::unique_ptr<LYRRemoteDisplayAudioInput> converter_;
  double next_output_sample_time_ = 0;
};
