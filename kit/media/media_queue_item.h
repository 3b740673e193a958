#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "kit/channel/json_utils.h"
#include "kit/media/media_information.h"

class LYRMediaQueueItemBuilder;

// One entry of the receiver's queue: the media with its per-item playback
// settings and the id the receiver gave it. Value (copies are deep, so an
// item merged in one status never changes another); any thread.
class LYRMediaQueueItem {
 public:
  // Programming errors (LYRAssertionError): no media ("mediaInformation
  // cannot be nil"), a negative start or preload time ("startTime cannot be
  // negative", "preloadTime cannot be negative"), or a start or preload time
  // that is not finite ("startTime must be finite", "preloadTime must be
  // finite"): such an item could never be written to the receiver.
  LYRMediaQueueItem(std::optional<LYRMediaInformation> mediaInformation, bool autoplay,
                    double startTime, double playbackDuration, double preloadTime,
                    std::optional<LYRJSONValue> activeTrackIDs,
                    std::optional<LYRJSONValue> customData);
  // Playback duration +infinity (to the end).
  LYRMediaQueueItem(std::optional<LYRMediaInformation> mediaInformation, bool autoplay,
                    double startTime, double preloadTime,
                    std::optional<LYRJSONValue> activeTrackIDs,
                    std::optional<LYRJSONValue> customData);

  // An item from the receiver: `mediaInformation` (may be absent), item id
  // 0 and duration +infinity, then merged with `json`. Always an item.
  static LYRMediaQueueItem createWithJSONObject(
      const LYRJSONValue& json, std::optional<LYRMediaInformation> mediaInformation);

  // Merges a receiver's item object; whether anything changed. A value that
  // is not an object changes nothing. Negative times from the receiver are
  // taken as 0.
  bool updateFromJSONObject(const LYRJSONValue& json);
  LYRJSONValue JSONObject() const;

  void clearItemID() { item_id_ = 0; }
  // A builder from this item, changed by `block`, built: the same item id,
  // duration +infinity. The block must leave media in the builder.
  LYRMediaQueueItem mediaQueueItemModifiedWithBlock(
      const std::function<void(LYRMediaQueueItemBuilder&)>& block) const;

  bool autoplay() const { return autoplay_; }
  void setAutoplay(bool v) { autoplay_ = v; }
  const std::optional<LYRMediaInformation>& mediaInformation() const { return media_information_; }
  void setMediaInformation(std::optional<LYRMediaInformation> v) {
    media_information_ = std::move(v);
  }
  uint64_t itemID() const { return item_id_; }
  void setItemID(uint64_t v) { item_id_ = v; }
  double startTime() const { return start_time_; }
  void setStartTime(double v) { start_time_ = v; }
  double preloadTime() const { return preload_time_; }
  void setPreloadTime(double v) { preload_time_ = v; }
  const std::optional<LYRJSONValue>& activeTrackIDs() const { return active_track_ids_; }
  void setActiveTrackIDs(std::optional<LYRJSONValue> v) { active_track_ids_ = std::move(v); }
  const std::optional<LYRJSONValue>& customData() const { return custom_data_; }
  void setCustomData(std::optional<LYRJSONValue> v) { custom_data_ = std::move(v); }
  double playbackDuration() const { return playback_duration_; }
  void setPlaybackDuration(double v) { playback_duration_ = v; }

  // Times compared exactly.
  bool operator==(const LYRMediaQueueItem& other) const;
  size_t hash() const;

 private:
  LYRMediaQueueItem() = default;

  bool autoplay_ = false;
  std::optional<LYRMediaInformation> media_information_;
  uint64_t item_id_ = 0;
  double start_time_ = 0;
  double preload_time_ = 0;
  std::optional<LYRJSONValue> active_track_ids_;
  std::optional<LYRJSONValue> custom_data_;
  double playback_duration_ = LYRMediaInformation::kInfiniteDuration;
};
