/*
 * Keeps one queue entry and converts it to and from the receiver's JSON. Items enter by two
 * routes: the public constructors, which check media and times and throw on bad input, and the
 * JSON factory, which starts from an unchecked default item and merges the object into it. The
 * same merge later refreshes an existing item and tells the caller whether anything moved. Edits
 * by block go through the builder and so back through the checking constructor.
 */
#include "kit/media/media_queue_item.h"

#include <cmath>

#include "kit/channel/additions.h"
#include "kit/base/assertion.h"
#include "kit/channel/equality.h"
#include "kit/media/internal/enum_texts.h"
#include "kit/media/media_queue_item_builder.h"

using lyr_media_internal::HashCombine;

namespace {

// A receiver's time: a number, 0 when missing; a negative one (which no
// receiver should send) is taken as 0 rather than refused.
double ReadTime(const LYRJSONValue& json, const char* key) {
  // NaN fails the finite test, so NaN and both infinities also become 0. A merge therefore never
  // stores an infinite duration.
  double value = lyr_doubleForKey(json, key);
  return std::isfinite(value) && value > 0 ? value : 0;
}

}  // namespace

// The playback duration is deliberately left unchecked here: infinity is a valid value for it, and
// JSONObject() leaves out one that is not finite. The item id stays 0 until setItemID().
LYRMediaQueueItem::LYRMediaQueueItem(std::optional<LYRMediaInformation> mediaInformation,
                                     bool autoplay, double startTime, double playbackDuration,
                                     double preloadTime,
                                     std::optional<LYRJSONValue> activeTrackIDs,
                                     std::optional<LYRJSONValue> customData)
    : autoplay_(autoplay),
      media_information_(std::move(mediaInformation)),
      start_time_(startTime),
      preload_time_(preloadTime),
      active_track_ids_(std::move(activeTrackIDs)),
      custom_data_(std::move(customData)),
      playback_duration_(playbackDuration) {
  // The first check that fails decides the message. Minus infinity is reported as negative, while
  // NaN compares false with < 0 and is caught only by the finite test after it.
  if (!media_information_) LYRAssertionFailure("mediaInformation cannot be nil");
  if (start_time_ < 0) LYRAssertionFailure("startTime cannot be negative");
  if (!std::isfinite(start_time_)) LYRAssertionFailure("startTime must be finite");
  if (preload_time_ < 0) LYRAssertionFailure("preloadTime cannot be negative");
  if (!std::isfinite(preload_time_)) LYRAssertionFailure("preloadTime must be finite");
}

LYRMediaQueueItem::LYRMediaQueueItem(std::optional<LYRMediaInformation> mediaInformation,
                                     bool autoplay, double startTime, double preloadTime,
                                     std::optional<LYRJSONValue> activeTrackIDs,
                                     std::optional<LYRJSONValue> customData)
    : LYRMediaQueueItem(std::move(mediaInformation), autoplay, startTime,
                        LYRMediaInformation::kInfiniteDuration, preloadTime,
                        std::move(activeTrackIDs), std::move(customData)) {}

LYRMediaQueueItem LYRMediaQueueItem::createWithJSONObject(
    const LYRJSONValue& json, std::optional<LYRMediaInformation> mediaInformation) {
  // The private default constructor skips the checks, so an item without media can exist on this
  // route.
  LYRMediaQueueItem item;
  item.media_information_ = std::move(mediaInformation);
  // Merging comes last so that a "media" object in the JSON replaces the argument. An object
  // without "playbackDuration" also turns the default infinity into 0; a non-object leaves it
  // infinite.
  item.updateFromJSONObject(json);
  return item;
}

// Absent keys are treated in two ways: the id, autoplay and the three times fall back to 0 or
// false, while media, track ids and custom data keep their stored values.
bool LYRMediaQueueItem::updateFromJSONObject(const LYRJSONValue& json) {
  if (!json.is_object()) return false;
  bool changed = false;
  if (const LYRJSONValue* media = lyr_dictionaryForKey(json, "media")) {
    // The result may be empty, and it is stored even then, so a media object that cannot be read
    // clears the old media.
    auto information = LYRMediaInformation::createWithJSONObject(*media);
    if (!LYRObjectsEqual(information, media_information_)) {
      media_information_ = std::move(information);
      changed = true;
    }
  }
  uint64_t item_id = lyr_uintegerForKey(json, "itemId");
  if (item_id != item_id_) {
    item_id_ = item_id;
    changed = true;
  }
  bool autoplay = lyr_boolForKey(json, "autoplay");
  if (autoplay != autoplay_) {
    autoplay_ = autoplay;
    changed = true;
  }
  // A time that LYRDoublesEqual takes as equal leaves the stored value as it was and reports no
  // change.
  auto merge_time = [&](const char* key, double& field) {
    double value = ReadTime(json, key);
    if (!LYRDoublesEqual(value, field)) {
      field = value;
      changed = true;
    }
  };
  merge_time("startTime", start_time_);
  merge_time("playbackDuration", playback_duration_);
  merge_time("preloadTime", preload_time_);
  if (const LYRJSONValue* ids = lyr_arrayForKey(json, "activeTrackIds")) {
    if (!active_track_ids_ || !platform::JSONEquals(*active_track_ids_, *ids)) {
      active_track_ids_ = *ids;
      changed = true;
    }
  }
  // Custom data is not compared with the stored value, so its mere presence makes the merge return
  // true.
  if (auto custom = lyr_media_internal::AnyValueForKey(json, "customData")) {
    custom_data_ = std::move(custom);
    changed = true;
  }
  return changed;
}

LYRJSONValue LYRMediaQueueItem::JSONObject() const {
  LYRJSONValue json = LYRJSONValue::object();
  if (media_information_) json["media"] = media_information_->JSONObject();
  // Id 0 means that no id has been given, so it is not sent.
  if (item_id_ != 0) json["itemId"] = item_id_;
  json["autoplay"] = autoplay_;
  json["startTime"] = start_time_;
  // JSON has no form for infinity or NaN, so an unbounded duration is expressed by leaving the key
  // out. Reading such an object back gives 0, not infinity, and 0 is again left out when written.
  if (playback_duration_ != 0 && std::isfinite(playback_duration_)) {
    json["playbackDuration"] = playback_duration_;
  }
  json["preloadTime"] = preload_time_;
  if (active_track_ids_) json["activeTrackIds"] = *active_track_ids_;
  if (custom_data_) json["customData"] = *custom_data_;
  return json;
}

LYRMediaQueueItem LYRMediaQueueItem::mediaQueueItemModifiedWithBlock(
    const std::function<void(LYRMediaQueueItemBuilder&)>& block) const {
  LYRMediaQueueItemBuilder builder(*this);
  // An empty block is allowed. build() still runs the constructor's checks, so an item that has no
  // media throws unless the block supplies some.
  if (block) block(builder);
  return builder.build();
}

bool LYRMediaQueueItem::operator==(const LYRMediaQueueItem& other) const {
  return media_information_ == other.media_information_ && item_id_ == other.item_id_ &&
         autoplay_ == other.autoplay_ && start_time_ == other.start_time_ &&
         playback_duration_ == other.playback_duration_ &&
         preload_time_ == other.preload_time_ &&
         lyr_media_internal::JSONValuesEqual(active_track_ids_, other.active_track_ids_) &&
         lyr_media_internal::JSONValuesEqual(custom_data_, other.custom_data_);
}

// Covers the same fields as operator==; a field added to one must be added to the other, or equal
// items could hash differently.
size_t LYRMediaQueueItem::hash() const {
  std::hash<double> real;
  size_t result = 17;
  result = HashCombine(result, media_information_ ? media_information_->hash() : 0);
  result = HashCombine(result, std::hash<uint64_t>()(item_id_));
  result = HashCombine(result, autoplay_ ? 1 : 0);
  result = HashCombine(result, real(start_time_));
  result = HashCombine(result, real(playback_duration_));
  result = HashCombine(result, real(preload_time_));
  result = HashCombine(result, lyr_media_internal::HashJSON(active_track_ids_));
  return HashCombine(result, lyr_media_internal::HashJSON(custom_data_));
}
