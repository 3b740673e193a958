/*
 * Folds receiver status messages into one record and reports, as a bit mask, which groups of
 * fields changed. The merge depends on its order: the player state decides whether an idle reason
 * is read and the media dropped, and the media and current item id must be settled before the
 * queue, since a newly seen current item takes that media. The queue is a list with an id-to-index
 * map beside it, which both the merge and the id lookups use, so the two must be replaced
 * together.
 */
#include "kit/media/media_status.h"

#include <cmath>
#include <functional>
#include <limits>

#include "kit/channel/additions.h"
#include "kit/base/assertion.h"
#include "kit/channel/equality.h"
#include "kit/media/internal/enum_texts.h"

using lyr_media_internal::EnumText;
using lyr_media_internal::HashCombine;
using lyr_media_internal::ValueForText;

namespace {

// The unknown state has no row; a text not listed here is turned into it by the merge.
constexpr EnumText kPlayerStateTexts[] = {
    {kLYRMediaPlayerStateIdle, "IDLE"},
    {kLYRMediaPlayerStatePlaying, "PLAYING"},
    {kLYRMediaPlayerStatePaused, "PAUSED"},
    {kLYRMediaPlayerStateBuffering, "BUFFERING"},
};

constexpr EnumText kIdleReasonTexts[] = {
    {kLYRMediaPlayerIdleReasonFinished, "FINISHED"},
    {kLYRMediaPlayerIdleReasonCancelled, "CANCELLED"},
    {kLYRMediaPlayerIdleReasonInterrupted, "INTERRUPTED"},
    {kLYRMediaPlayerIdleReasonError, "ERROR"},
};

// The "unchanged" mode 0 has no row, so it has no wire text and no message can set it.
constexpr EnumText kRepeatModeTexts[] = {
    {kLYRMediaRepeatModeOff, "REPEAT_OFF"},
    {kLYRMediaRepeatModeSingle, "REPEAT_SINGLE"},
    {kLYRMediaRepeatModeAll, "REPEAT_ALL"},
    {kLYRMediaRepeatModeAllAndShuffle, "REPEAT_ALL_AND_SHUFFLE"},
};

// Passed as the default when reading a number, so that a missing key can be told from a real 0.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A receiver's number as a float: beyond the float range it saturates
// rather than being converted with undefined behaviour.
float ToFloat(double value) {
  // The largest float is about 3.4e38, so 1e300 becomes that value and 0.5 goes straight to the
  // cast. NaN would pass both comparisons; the callers filter it out first.
  constexpr double kMax = std::numeric_limits<float>::max();
  if (value > kMax) return std::numeric_limits<float>::max();
  if (value < -kMax) return -std::numeric_limits<float>::max();
  return static_cast<float>(value);
}

}  // namespace

const char* LYRMediaRepeatModeText(int64_t mode) {
  return lyr_media_internal::TextForValue(kRepeatModeTexts, mode);
}

LYRMediaStatus::LYRMediaStatus(int64_t mediaSessionID,
                               std::optional<LYRMediaInformation> mediaInformation)
    : media_session_id_(mediaSessionID), media_information_(std::move(mediaInformation)) {}

// The current item id is stored as given, without checking that the queue holds such an item.
LYRMediaStatus::LYRMediaStatus(int64_t mediaSessionID,
                               std::optional<LYRMediaInformation> mediaInformation,
                               std::vector<LYRMediaQueueItem> queueItems, uint64_t currentItemID)
    : queue_items_(std::move(queueItems)),
      media_session_id_(mediaSessionID),
      media_information_(std::move(mediaInformation)),
      current_item_id_(currentItemID) {
  rebuildItemIndex();
}

LYRMediaStatus LYRMediaStatus::createWithJSONObject(const LYRJSONValue& json) {
  LYRMediaStatus status(0, std::nullopt);
  // The merge throws on a non-object, hence the test before the call.
  if (json.is_object()) status.updateFromJSONObject(json, 0);
  return status;
}

// Most fields absent from the message keep their values, but the session id and the three item ids
// are read as 0 when missing. Later steps read fields set by earlier ones, so the order matters.
int64_t LYRMediaStatus::updateFromJSONObject(const LYRJSONValue& json, int64_t ignoreFields) {
  if (!json.is_object()) {
    // The replace handler keeps dump() from throwing its own error on invalid UTF-8, which would
    // hide the assertion message.
    LYRAssertionFailure("Invalid JSON object: " +
                        json.dump(-1, ' ', false, LYRJSONValue::error_handler_t::replace));
  }
  int64_t mask = 0;
  int64_t session = lyr_integerForKey(json, "mediaSessionId");
  if (session != media_session_id_) {
    media_session_id_ = session;
    mask = kLYRMediaStatusMaskMediaSessionChanged;
  }
  if (auto text = lyr_stringForKey(json, "playerState")) {
    // A text outside the table gives 0, the unknown state, rather than keeping the old one.
    auto state = static_cast<LYRMediaPlayerState>(ValueForText(kPlayerStateTexts, text).value_or(0));
    if (state != player_state_) {
      player_state_ = state;
      mask |= kLYRMediaStatusMaskStreamStatusChanged;
    }
  }
  // Tests the stored state, so a message without "playerState" is still handled as idle if the
  // last known state was idle.
  if (player_state_ == kLYRMediaPlayerStateIdle) {
    if (auto text = lyr_stringForKey(json, "idleReason")) {
      auto reason =
          static_cast<LYRMediaPlayerIdleReason>(ValueForText(kIdleReasonTexts, text).value_or(0));
      if (reason != idle_reason_) {
        idle_reason_ = reason;
        mask |= kLYRMediaStatusMaskStreamStatusChanged;
      }
    }
    // Going idle drops the media, but a readable "media" in the same message puts it back further
    // down.
    if (media_information_) {
      media_information_.reset();
      mask |= kLYRMediaStatusMaskMetadataChanged;
    }
  } else if (idle_reason_ != kLYRMediaPlayerIdleReasonNone) {
    // A reason only makes sense while idle. Clearing it sets no mask bit of its own.
    idle_reason_ = kLYRMediaPlayerIdleReasonNone;
  }
  double rate = lyr_doubleForKey(json, "playbackRate", kNaN);
  if (!std::isnan(rate) && !LYRDoublesEqual(rate, playback_rate_)) {
    playback_rate_ = ToFloat(rate);
    mask |= kLYRMediaStatusMaskStreamStatusChanged;
  }
  // The ignore mask is tested bit by bit: 2 skips the position, 1 the volume and mute, 3 both.
  if (!(ignoreFields & kLYRMediaStatusIgnoreMaskStreamPosition)) {
    double position = lyr_doubleForKey(json, "currentTime", kNaN);
    if (!std::isnan(position) && !LYRDoublesEqual(position, stream_position_)) {
      stream_position_ = position;
      mask |= kLYRMediaStatusMaskStreamStatusChanged;
    }
  }
  // contains() must come first, because operator[] on a const JSON object needs the key to exist.
  // A missing or non-numeric value keeps the stored commands.
  if (json.contains("supportedMediaCommands") &&
      platform::JSONIsNumber(json["supportedMediaCommands"])) {
    int64_t commands = lyr_integerForKey(json, "supportedMediaCommands");
    if (commands != supported_media_commands_) {
      supported_media_commands_ = commands;
      mask |= kLYRMediaStatusMaskStreamStatusChanged;
    }
  }
  if (!(ignoreFields & kLYRMediaStatusIgnoreMaskVolume)) {
    if (const LYRJSONValue* volume = lyr_dictionaryForKey(json, "volume")) {
      double level = lyr_doubleForKey(*volume, "level", kNaN);
      if (!std::isnan(level) && !LYRDoublesEqual(level, volume_)) {
        volume_ = ToFloat(level);
        mask |= kLYRMediaStatusMaskStreamStatusChanged;
      }
      // Within a volume object a missing "muted" reads as false and so unmutes, whereas a missing
      // "level" keeps the volume.
      bool muted = lyr_boolForKey(*volume, "muted");
      if (muted != muted_) {
        muted_ = muted;
        mask |= kLYRMediaStatusMaskStreamStatusChanged;
      }
    }
  }
  if (const LYRJSONValue* ids = lyr_arrayForKey(json, "activeTrackIds")) {
    if (!active_track_ids_ || !platform::JSONEquals(*active_track_ids_, *ids)) {
      active_track_ids_ = *ids;
      mask |= kLYRMediaStatusMaskStreamStatusChanged;
    }
  }
  // Not compared with the stored value: custom data that is present always sets the stream bit.
  if (auto custom = lyr_media_internal::AnyValueForKey(json, "customData")) {
    custom_data_ = std::move(custom);
    mask |= kLYRMediaStatusMaskStreamStatusChanged;
  }
  if (auto media = lyr_media_internal::AnyValueForKey(json, "media")) {
    // Unlike the queue item's merge, media that cannot be read leaves the stored media in place.
    // Readable media sets the stream bit even if it equals the old one.
    if (auto information = LYRMediaInformation::createWithJSONObject(*media)) {
      // Read before the move below, which may leave the source's contents empty.
      bool has_metadata = information->metadata().has_value();
      media_information_ = std::move(information);
      mask |= kLYRMediaStatusMaskStreamStatusChanged;
      if (has_metadata) mask |= kLYRMediaStatusMaskMetadataChanged;
    }
  }
  uint64_t current = lyr_uintegerForKey(json, "currentItemId");
  if (current != current_item_id_) {
    current_item_id_ = current;
    mask |= kLYRMediaStatusMaskStreamStatusChanged;
  }
  uint64_t preloaded = lyr_uintegerForKey(json, "preloadedItemId");
  if (preloaded != preloaded_item_id_) {
    preloaded_item_id_ = preloaded;
    mask |= kLYRMediaStatusMaskPreloadStatusChanged;
  }
  uint64_t loading = lyr_uintegerForKey(json, "loadingItemId");
  if (loading != loading_item_id_) {
    loading_item_id_ = loading;
    mask |= kLYRMediaStatusMaskStreamStatusChanged;
  }
  // Idle with nothing loading means the queue is over: the ids and list are cleared and any
  // "items" in the message are not read. Idle with "loadingItemId" 5 still takes the items. The
  // loading id must therefore be merged before this test.
  if (player_state_ == kLYRMediaPlayerStateIdle && loading_item_id_ == 0) {
    current_item_id_ = loading_item_id_ = preloaded_item_id_ = 0;
    if (!queue_items_.empty()) {
      queue_items_.clear();
      rebuildItemIndex();
      mask |= kLYRMediaStatusMaskQueueStatusChanged;
    }
  } else if (const LYRJSONValue* items = lyr_arrayForKey(json, "items")) {
    if (updateQueueFromItems(*items)) mask |= kLYRMediaStatusMaskQueueStatusChanged;
  }
  // A mode text outside the table gives no value, so the stored mode stays, unlike the player
  // state.
  if (auto mode = ValueForText(kRepeatModeTexts, lyr_stringForKey(json, "repeatMode"))) {
    if (*mode != queue_repeat_mode_) {
      queue_repeat_mode_ = static_cast<LYRMediaRepeatMode>(*mode);
      mask |= kLYRMediaStatusMaskQueueStatusChanged;
    }
  }
  return mask;
}

// Builds the new list in the message's order: known ids are merged onto their old item, new ids
// are created, and old items not named are dropped. Returns whether content, order or length
// changed.
bool LYRMediaStatus::updateQueueFromItems(const LYRJSONValue& items) {
  bool changed = false;
  std::vector<LYRMediaQueueItem> list;
  list.reserve(items.size());
  for (const LYRJSONValue& element : items) {
    uint64_t item_id = lyr_uintegerForKey(element, "itemId");
    if (item_id == 0) continue;  // also every element that is not an object
    auto known = queue_item_id_to_index_.find(item_id);
    if (known != queue_item_id_to_index_.end()) {
      // Works on a copy, since the old list must stay intact while the map still points into it,
      // for instance when an id comes twice.
      LYRMediaQueueItem item = queue_items_[known->second];
      // The merge stands left of the || so that it runs for every known item. list.size() is the
      // item's new index: with old ids 5, 6, 7 and a message of 5, 7, item 7 moves from index 2 to
      // 1 and counts as changed.
      if (item.updateFromJSONObject(element) || known->second != list.size()) changed = true;
      list.push_back(std::move(item));
    } else {
      std::optional<LYRMediaInformation> media;
      // The status's media serves as a starting value for the current item; a "media" object in
      // the element replaces it.
      if (item_id == current_item_id_) media = media_information_;
      list.push_back(LYRMediaQueueItem::createWithJSONObject(element, std::move(media)));
      changed = true;
    }
  }
  // Catches items dropped from the end: 5, 6, 7 becoming 5, 6 leaves the remaining positions as
  // they were.
  if (list.size() != queue_items_.size()) changed = true;
  queue_items_ = std::move(list);
  rebuildItemIndex();
  return changed;
}

// If an id occurs twice, the later index wins: ids 4, 9, 4 map 4 to 2 and 9 to 1.
void LYRMediaStatus::rebuildItemIndex() {
  queue_item_id_to_index_.clear();
  for (size_t i = 0; i < queue_items_.size(); ++i) {
    queue_item_id_to_index_[queue_items_[i].itemID()] = i;
  }
}

// Plain copy construction keeps the commands mask; only this method clears it. Equality ignores
// the mask, so clearing it does not make the copy differ.
LYRMediaStatus LYRMediaStatus::copy() const {
  LYRMediaStatus status = *this;
  status.supported_media_commands_ = 0;
  return status;
}

const LYRMediaQueueItem& LYRMediaStatus::queueItemAtIndex(size_t index) const {
  if (index >= queue_items_.size()) LYRAssertionFailure("index out of range");
  return queue_items_[index];
}

// The pointer leads into the queue's own storage. A merge that replaces or clears the queue
// invalidates it.
const LYRMediaQueueItem* LYRMediaStatus::queueItemWithItemID(uint64_t itemID) const {
  auto it = queue_item_id_to_index_.find(itemID);
  return it == queue_item_id_to_index_.end() ? nullptr : &queue_items_[it->second];
}

// Returns -1 for an id the queue does not hold.
int64_t LYRMediaStatus::queueIndexForItemID(uint64_t itemID) const {
  auto it = queue_item_id_to_index_.find(itemID);
  return it == queue_item_id_to_index_.end() ? -1 : static_cast<int64_t>(it->second);
}

// The id-to-index map is left out because it is derived from the queue items.
bool LYRMediaStatus::operator==(const LYRMediaStatus& other) const {
  return queue_items_ == other.queue_items_ && media_session_id_ == other.media_session_id_ &&
         media_information_ == other.media_information_ &&
         player_state_ == other.player_state_ && idle_reason_ == other.idle_reason_ &&
         playback_rate_ == other.playback_rate_ && stream_position_ == other.stream_position_ &&
         volume_ == other.volume_ && muted_ == other.muted_ &&
         lyr_media_internal::JSONValuesEqual(active_track_ids_, other.active_track_ids_) &&
         lyr_media_internal::JSONValuesEqual(custom_data_, other.custom_data_) &&
         queue_repeat_mode_ == other.queue_repeat_mode_ &&
         current_item_id_ == other.current_item_id_ &&
         preloaded_item_id_ == other.preloaded_item_id_ &&
         loading_item_id_ == other.loading_item_id_;
}

// Must use no field that operator== ignores, such as the commands mask, or equal statuses could
// get different hashes.
size_t LYRMediaStatus::hash() const {
  size_t result = 17;
  for (const LYRMediaQueueItem& item : queue_items_) result = HashCombine(result, item.hash());
  result = HashCombine(result, std::hash<int64_t>()(media_session_id_));
  result = HashCombine(result, media_information_ ? media_information_->hash() : 0);
  result = HashCombine(result, static_cast<size_t>(player_state_));
  result = HashCombine(result, static_cast<size_t>(idle_reason_));
  result = HashCombine(result, std::hash<float>()(playback_rate_));
  result = HashCombine(result, std::hash<double>()(stream_position_));
  result = HashCombine(result, std::hash<float>()(volume_));
  result = HashCombine(result, muted_ ? 1 : 0);
  result = HashCombine(result, lyr_media_internal::HashJSON(active_track_ids_));
  result = HashCombine(result, lyr_media_internal::HashJSON(custom_data_));
  result = HashCombine(result, static_cast<size_t>(queue_repeat_mode_));
  result = HashCombine(result, std::hash<uint64_t>()(current_item_id_));
  result = HashCombine(result, std::hash<uint64_t>()(preloaded_item_id_));
  return HashCombine(result, std::hash<uint64_t>()(loading_item_id_));
}
