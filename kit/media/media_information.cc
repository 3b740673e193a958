/*
 * Holds a media description as a value and converts it to and from JSON, with equality and hashing
 * on the side. Reading is lenient: createWithJSONObject gives up only when the input is not an
 * object or lacks a usable id, and other fields fall back to a default or to absent. Its result
 * goes through the full constructor, as does the shorter constructor's, so the id check there
 * covers them all. Writing leaves absent optional fields out, so a description read from that JSON
 * need not compare equal to the one written.
 */
#include "kit/media/media_information.h"

#include <cmath>
#include <functional>

#include "kit/channel/additions.h"
#include "kit/base/assertion.h"
#include "kit/media/internal/enum_texts.h"

using lyr_media_internal::HashCombine;

namespace {

// Used for reading only. JSONObject() spells the same texts in its own switch, so a new stream
// type has to be added in both places.
constexpr lyr_media_internal::EnumText kStreamTypeTexts[] = {
    {kLYRMediaStreamTypeNone, "NONE"},
    {kLYRMediaStreamTypeBuffered, "BUFFERED"},
    {kLYRMediaStreamTypeLive, "LIVE"},
};

void CheckContentID(const std::string& contentID) {
  if (contentID.empty()) LYRAssertionFailure("Content ID cannot be empty");
}

}  // namespace

// The comma expression runs the check before the id is moved from. content_id_ is also the first
// member declared, so an empty id is caught before any other argument is consumed.
LYRMediaInformation::LYRMediaInformation(std::string contentID, LYRMediaStreamType streamType,
                                         std::optional<std::string> contentType,
                                         std::optional<LYRMediaMetadata> metadata,
                                         double streamDuration,
                                         std::optional<std::vector<LYRMediaTrack>> mediaTracks,
                                         std::optional<LYRMediaTextTrackStyle> textTrackStyle,
                                         std::optional<LYRJSONValue> customData)
    : content_id_((CheckContentID(contentID), std::move(contentID))),
      custom_data_(std::move(customData)),
      stream_type_(streamType),
      content_type_(std::move(contentType)),
      metadata_(std::move(metadata)),
      stream_duration_(streamDuration),
      media_tracks_(std::move(mediaTracks)),
      text_track_style_(std::move(textTrackStyle)) {}

LYRMediaInformation::LYRMediaInformation(std::string contentID, LYRMediaStreamType streamType,
                                         std::optional<std::string> contentType,
                                         std::optional<LYRMediaMetadata> metadata,
                                         double streamDuration,
                                         std::optional<LYRJSONValue> customData)
    : LYRMediaInformation(std::move(contentID), streamType, std::move(contentType),
                          std::move(metadata), streamDuration, std::nullopt, std::nullopt,
                          std::move(customData)) {}

void LYRMediaInformation::setContentID(std::string contentID) {
  // Checked before the assignment, so the old id is still stored when the failure is raised.
  CheckContentID(contentID);
  content_id_ = std::move(contentID);
}

std::optional<LYRMediaInformation> LYRMediaInformation::createWithJSONObject(
    const LYRJSONValue& json) {
  if (!json.is_object()) return std::nullopt;
  auto content_id = lyr_stringForKey(json, "contentId");
  // Tested here so that an empty id in received JSON gives nullopt instead of reaching the
  // constructor's assertion.
  if (!content_id || content_id->empty()) return std::nullopt;
  auto stream_type = lyr_media_internal::ValueForText(kStreamTypeTexts,
                                                      lyr_stringForKey(json, "streamType"));
  std::optional<LYRMediaMetadata> metadata;
  if (auto value = lyr_media_internal::AnyValueForKey(json, "metadata")) {
    metadata = LYRMediaMetadata::createWithJSONObject(*value);
  }
  // Stays infinite when "duration" is missing, null or not a number. This mirrors JSONObject(),
  // which writes infinity as null; a NaN written that way comes back as infinity.
  double duration = kInfiniteDuration;
  if (json.contains("duration") && platform::JSONIsNumber(json["duration"])) {
    duration = lyr_doubleForKey(json, "duration");
  }
  std::optional<std::vector<LYRMediaTrack>> tracks;
  if (const LYRJSONValue* array = lyr_arrayForKey(json, "tracks")) {
    // Makes the list present even if no element is usable: "tracks": [] gives an empty vector, not
    // nullopt. operator== tells the two apart, while JSONObject() omits the key for both.
    tracks.emplace();
    for (const LYRJSONValue& element : *array) {
      if (auto track = LYRMediaTrack::createWithJSONObject(element)) tracks->push_back(*track);
    }
  }
  std::optional<LYRMediaTextTrackStyle> style;
  if (const LYRJSONValue* object = lyr_dictionaryForKey(json, "textTrackStyle")) {
    style = LYRMediaTextTrackStyle::createWithJSONObject(*object);
  }
  return LYRMediaInformation(
      *content_id, static_cast<LYRMediaStreamType>(stream_type.value_or(kLYRMediaStreamTypeUnknown)),
      lyr_stringForKey(json, "contentType"), std::move(metadata), duration, std::move(tracks),
      std::move(style), lyr_media_internal::AnyValueForKey(json, "customData"));
}

LYRJSONValue LYRMediaInformation::JSONObject() const {
  LYRJSONValue json = LYRJSONValue::object();
  json["contentId"] = content_id_;
  // Unknown shares the text of None, so 99 is written as "NONE" and read back as 0.
  switch (stream_type_) {
    case kLYRMediaStreamTypeLive: json["streamType"] = "LIVE"; break;
    case kLYRMediaStreamTypeBuffered: json["streamType"] = "BUFFERED"; break;
    case kLYRMediaStreamTypeNone:
    case kLYRMediaStreamTypeUnknown: json["streamType"] = "NONE"; break;
  }
  // The enum has a fixed int64_t underlying type and can hold a number with no enumerator. A value
  // of 7, say, matches no case above and leaves the key unset until here.
  if (!json.contains("streamType")) json["streamType"] = "NONE";  // any other value
  lyr_setStringValue(json, content_type_, "contentType");
  if (metadata_) json["metadata"] = metadata_->JSONObject();
  // JSON has no number for infinity or NaN, hence the null in the other branch.
  if (std::isfinite(stream_duration_)) {
    json["duration"] = stream_duration_;
  } else {
    json["duration"] = nullptr;
  }
  if (media_tracks_ && !media_tracks_->empty()) {
    LYRJSONValue tracks = LYRJSONValue::array();
    for (const LYRMediaTrack& track : *media_tracks_) tracks.push_back(track.JSONObject());
    json["tracks"] = std::move(tracks);
  }
  if (text_track_style_) json["textTrackStyle"] = text_track_style_->JSONObject();
  if (custom_data_) json["customData"] = *custom_data_;
  return json;
}

bool LYRMediaInformation::operator==(const LYRMediaInformation& other) const {
  return content_id_ == other.content_id_ && stream_type_ == other.stream_type_ &&
         content_type_ == other.content_type_ && metadata_ == other.metadata_ &&
         stream_duration_ == other.stream_duration_ && media_tracks_ == other.media_tracks_ &&
         text_track_style_ == other.text_track_style_ &&
         lyr_media_internal::JSONValuesEqual(custom_data_, other.custom_data_);
}

// Covers the same fields as operator==, so equal objects hash alike. A field added to one must be
// considered for the other: hashing something that equality ignores would break lookups in hashed
// containers.
size_t LYRMediaInformation::hash() const {
  size_t result = 17;
  result = HashCombine(result, std::hash<std::string>()(content_id_));
  result = HashCombine(result, static_cast<size_t>(stream_type_));
  result = HashCombine(result, std::hash<std::optional<std::string>>()(content_type_));
  result = HashCombine(result, metadata_ ? metadata_->hash() : 0);
  result = HashCombine(result, std::hash<double>()(stream_duration_));
  // Tracks are folded separately from 0, so an absent list and an empty one contribute the same
  // value. That collision is allowed, since unequal objects may share a hash.
  size_t tracks = 0;
  if (media_tracks_) {
    for (const LYRMediaTrack& track : *media_tracks_) tracks = HashCombine(tracks, track.hash());
  }
  result = HashCombine(result, tracks);
  result = HashCombine(result, text_track_style_ ? text_track_style_->hash() : 0);
  return HashCombine(result, lyr_media_internal::HashJSON(custom_data_));
}
