#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "kit/channel/json_utils.h"
#include "kit/media/media_information.h"
#include "kit/media/media_queue_item.h"

enum LYRMediaPlayerState : int64_t {
  kLYRMediaPlayerStateUnknown = 0,
  kLYRMediaPlayerStateIdle = 1,
  kLYRMediaPlayerStatePlaying = 2,
  kLYRMediaPlayerStatePaused = 3,
  kLYRMediaPlayerStateBuffering = 4,
};

enum LYRMediaPlayerIdleReason : int64_t {
  kLYRMediaPlayerIdleReasonNone = 0,
  kLYRMediaPlayerIdleReasonFinished = 1,
  kLYRMediaPlayerIdleReasonCancelled = 2,
  kLYRMediaPlayerIdleReasonInterrupted = 3,
  kLYRMediaPlayerIdleReasonError = 4,
};

enum LYRMediaRepeatMode : int64_t {
  kLYRMediaRepeatModeUnchanged = 0,
  kLYRMediaRepeatModeOff = 1,
  kLYRMediaRepeatModeSingle = 2,
  kLYRMediaRepeatModeAll = 3,
  kLYRMediaRepeatModeAllAndShuffle = 4,
};

// The change mask of a merge: which groups of fields changed.
inline constexpr int64_t kLYRMediaStatusMaskMediaSessionChanged = 1;
inline constexpr int64_t kLYRMediaStatusMaskStreamStatusChanged = 2;
inline constexpr int64_t kLYRMediaStatusMaskMetadataChanged = 4;
inline constexpr int64_t kLYRMediaStatusMaskQueueStatusChanged = 8;
inline constexpr int64_t kLYRMediaStatusMaskPreloadStatusChanged = 16;
// The ignore mask of a merge: fields left unread.
inline constexpr int64_t kLYRMediaStatusIgnoreMaskVolume = 1;
inline constexpr int64_t kLYRMediaStatusIgnoreMaskStreamPosition = 2;

// The repeat mode's wire text (REPEAT_OFF ...), nullptr for 0 and others.
const char* LYRMediaRepeatModeText(int64_t mode);

// The sender's copy of the receiver's media status, merged from the
// receiver's MEDIA_STATUS objects. Value: a copy owns its own queue items,
// so merging into one never changes another. Any thread.
class LYRMediaStatus {
 public:
  LYRMediaStatus(int64_t mediaSessionID, std::optional<LYRMediaInformation> mediaInformation);
  LYRMediaStatus(int64_t mediaSessionID, std::optional<LYRMediaInformation> mediaInformation,
                 std::vector<LYRMediaQueueItem> queueItems, uint64_t currentItemID);

  // An empty status merged with `json` (nothing ignored). A value that is
  // not an object gives the empty status.
  static LYRMediaStatus createWithJSONObject(const LYRJSONValue& json);

  // Merges a receiver's status object; the change mask. Fields in
  // `ignoreFields` are left unread. A value that is not an object is a
  // caller's error: LYRAssertionError "Invalid JSON object: ...".
  int64_t updateFromJSONObject(const LYRJSONValue& json, int64_t ignoreFields);

  // A copy as the kit's records copy a status: everything but the
  // supported-commands mask, which starts at 0 in the copy.
  LYRMediaStatus copy() const;

  bool isMediaCommandSupported(int64_t command) const {
    return (supported_media_commands_ & command) != 0;
  }

  size_t queueItemCount() const { return queue_items_.size(); }
  // LYRAssertionError for an index past the end.
  const LYRMediaQueueItem& queueItemAtIndex(size_t index) const;
  const LYRMediaQueueItem* queueItemWithItemID(uint64_t itemID) const;
  int64_t queueIndexForItemID(uint64_t itemID) const;
  const std::vector<LYRMediaQueueItem>& queueItems() const { return queue_items_; }

  int64_t mediaSessionID() const { return media_session_id_; }
  void setMediaSessionID(int64_t v) { media_session_id_ = v; }
  LYRMediaPlayerState playerState() const { return player_state_; }
  void setPlayerState(LYRMediaPlayerState v) { player_state_ = v; }
  LYRMediaPlayerIdleReason idleReason() const { return idle_reason_; }
  void setIdleReason(LYRMediaPlayerIdleReason v) { idle_reason_ = v; }
  float playbackRate() const { return playback_rate_; }
  void setPlaybackRate(float v) { playback_rate_ = v; }
  const std::optional<LYRMediaInformation>& mediaInformation() const { return media_information_; }
  void setMediaInformation(std::optional<LYRMediaInformation> v) {
    media_information_ = std::move(v);
  }
  double streamPosition() const { return stream_position_; }
  void setStreamPosition(double v) { stream_position_ = v; }
  float volume() const { return volume_; }
  void setVolume(float v) { volume_ = v; }
  bool isMuted() const { return muted_; }
  void setMuted(bool v) { muted_ = v; }
  LYRMediaRepeatMode queueRepeatMode() const { return queue_repeat_mode_; }
  void setQueueRepeatMode(LYRMediaRepeatMode v) { queue_repeat_mode_ = v; }
  uint64_t currentItemID() const { return current_item_id_; }
  void setCurrentItemID(uint64_t v) { current_item_id_ = v; }
  uint64_t preloadedItemID() const { return preloaded_item_id_; }
  void setPreloadedItemID(uint64_t v) { preloaded_item_id_ = v; }
  uint64_t loadingItemID() const { return loading_item_id_; }
  void setLoadingItemID(uint64_t v) { loading_item_id_ = v; }
  const std::optional<LYRJSONValue>& activeTrackIDs() const { return active_track_ids_; }
  void setActiveTrackIDs(std::optional<LYRJSONValue> v) { active_track_ids_ = std::move(v); }
  const std::optional<LYRJSONValue>& customData() const { return custom_data_; }
  void setCustomData(std::optional<LYRJSONValue> v) { custom_data_ = std::move(v); }

  // Everything but the supported-commands mask; numbers compared exactly.
  bool operator==(const LYRMediaStatus& other) const;
  size_t hash() const;

 private:
  bool updateQueueFromItems(const LYRJSONValue& items);
  void rebuildItemIndex();

  int64_t supported_media_commands_ = 0;
  std::vector<LYRMediaQueueItem> queue_items_;
  // Item id -> index in queue_items_; rebuilt after every change of the list.
  std::map<uint64_t, size_t> queue_item_id_to_index_;
  bool muted_ = false;
  float playback_rate_ = 0;
  float volume_ = 0;
  int64_t media_session_id_ = 0;
  LYRMediaPlayerState player_state_ = kLYRMediaPlayerStateUnknown;
  LYRMediaPlayerIdleReason idle_reason_ = kLYRMediaPlayerIdleReasonNone;
  std::optional<LYRMediaInformation> media_information_;
  double stream_position_ = 0;
  LYRMediaRepeatMode queue_repeat_mode_ = kLYRMediaRepeatModeUnchanged;
  uint64_t current_item_id_ = 0;
  uint64_t preloaded_item_id_ = 0;
  uint64_t loading_item_id_ = 0;
  std::optional<LYRJSONValue> active_track_ids_;
  std::optional<LYRJSONValue> custom_data_;
};
