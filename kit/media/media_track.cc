/*
 * Converts a media track between its JSON message form and an immutable value, and gives it
 * equality, a hash and a debug text. Two tables pair the enum values with their wire texts and
 * serve both directions, so parsing and writing cannot drift apart. Parsing fills in what the
 * constructor insists on and then goes through that same constructor, so its language check covers
 * parsed and hand-built tracks alike. Equality and hash read the same eight fields and have to be
 * changed together.
 */
#include "kit/media/media_track.h"

#include <cstdio>
#include <functional>

#include "kit/channel/additions.h"
#include "kit/base/assertion.h"
#include "kit/media/internal/enum_texts.h"

using lyr_media_internal::EnumText;
using lyr_media_internal::HashCombine;

namespace {

// The Unknown value 0 has no row, so a track of unknown type finds no text here and is written
// without a "type" key.
constexpr EnumText kTypeTexts[] = {
    {kLYRMediaTrackTypeText, "TEXT"},
    {kLYRMediaTrackTypeAudio, "AUDIO"},
    {kLYRMediaTrackTypeVideo, "VIDEO"},
};

constexpr EnumText kSubtypeTexts[] = {
    {kLYRMediaTextTrackSubtypeSubtitles, "SUBTITLES"},
    {kLYRMediaTextTrackSubtypeCaptions, "CAPTIONS"},
    {kLYRMediaTextTrackSubtypeDescriptions, "DESCRIPTIONS"},
    {kLYRMediaTextTrackSubtypeChapters, "CHAPTERS"},
    {kLYRMediaTextTrackSubtypeMetadata, "METADATA"},
};

// Makes an absent text visible in the description as "(null)", while an empty text prints as
// nothing.
std::string Text(const std::optional<std::string>& text) { return text ? *text : "(null)"; }

}  // namespace

LYRMediaTrack::LYRMediaTrack(int64_t identifier, std::optional<std::string> contentIdentifier,
                             std::optional<std::string> contentType, LYRMediaTrackType type,
                             LYRMediaTextTrackSubtype textSubtype,
                             std::optional<std::string> name,
                             std::optional<std::string> languageCode,
                             std::optional<LYRJSONValue> customData)
    : identifier_(identifier),
      content_identifier_(std::move(contentIdentifier)),
      content_type_(std::move(contentType)),
      type_(type),
      text_subtype_(textSubtype),
      name_(std::move(name)),
      language_code_(std::move(languageCode)),
      custom_data_(std::move(customData)) {
  // The check reads the member, not the parameter, because languageCode has already been moved
  // from. An empty string passes, since only an absent code is refused.
  if (text_subtype_ == kLYRMediaTextTrackSubtypeSubtitles && !language_code_) {
    LYRAssertionFailure("language code must be non-nil if subtype is subtitles");
  }
}

std::optional<LYRMediaTrack> LYRMediaTrack::createWithJSONObject(const LYRJSONValue& json) {
  if (!json.is_object() || !json.contains("trackId")) return std::nullopt;
  // A text that is missing, not a string or not in the table gives no value here, and value_or(0)
  // below turns that into Unknown. For example, "HOLOGRAM" and the number 3 both end up as type 0.
  auto type = lyr_media_internal::ValueForText(kTypeTexts, lyr_stringForKey(json, "type"));
  auto subtype =
      lyr_media_internal::ValueForText(kSubtypeTexts, lyr_stringForKey(json, "subtype"));
  auto language = lyr_stringForKey(json, "language");
  // This must come before the constructor call, which would otherwise raise the assertion for a
  // message that merely lacks the language.
  if (subtype == kLYRMediaTextTrackSubtypeSubtitles && !language) language = "";
  return LYRMediaTrack(lyr_integerForKey(json, "trackId"), lyr_stringForKey(json, "trackContentId"),
                       lyr_stringForKey(json, "trackContentType"),
                       static_cast<LYRMediaTrackType>(type.value_or(0)),
                       static_cast<LYRMediaTextTrackSubtype>(subtype.value_or(0)),
                       lyr_stringForKey(json, "name"), std::move(language),
                       lyr_media_internal::AnyValueForKey(json, "customData"));
}

LYRJSONValue LYRMediaTrack::JSONObject() const {
  LYRJSONValue json = LYRJSONValue::object();
  json["trackId"] = identifier_;
  lyr_setStringValue(json, content_identifier_, "trackContentId");
  lyr_setStringValue(json, content_type_, "trackContentType");
  lyr_setStringValue(json, name_, "name");
  lyr_setStringValue(json, language_code_, "language");
  if (custom_data_) json["customData"] = *custom_data_;
  // TextForValue gives null for a value without a row, which leaves the key out instead of writing
  // a placeholder. Reading the result back yields 0 again, so the round trip still holds.
  if (const char* text = lyr_media_internal::TextForValue(kTypeTexts, type_)) json["type"] = text;
  if (const char* text = lyr_media_internal::TextForValue(kSubtypeTexts, text_subtype_)) {
    json["subtype"] = text;
  }
  return json;
}

bool LYRMediaTrack::operator==(const LYRMediaTrack& other) const {
  // Custom data is optional JSON and is compared through a helper of its own; the other fields use
  // their built-in equality.
  return identifier_ == other.identifier_ && content_identifier_ == other.content_identifier_ &&
         content_type_ == other.content_type_ && type_ == other.type_ &&
         text_subtype_ == other.text_subtype_ && name_ == other.name_ &&
         language_code_ == other.language_code_ &&
         lyr_media_internal::JSONValuesEqual(custom_data_, other.custom_data_);
}

size_t LYRMediaTrack::hash() const {
  std::hash<std::optional<std::string>> text;
  size_t result = 17;
  result = HashCombine(result, std::hash<int64_t>()(identifier_));
  result = HashCombine(result, text(content_identifier_));
  result = HashCombine(result, text(content_type_));
  result = HashCombine(result, static_cast<size_t>(type_));
  result = HashCombine(result, static_cast<size_t>(text_subtype_));
  result = HashCombine(result, text(name_));
  result = HashCombine(result, text(language_code_));
  // Custom data goes through HashJSON, which has to agree with JSONValuesEqual in operator==: two
  // values that compare equal there must hash the same here.
  return HashCombine(result, lyr_media_internal::HashJSON(custom_data_));
}

std::string LYRMediaTrack::description() const {
  char head[48];
  // The fixed text takes 16 characters and a 64-bit pointer usually about 18, so 48 bytes leave
  // room. A longer result would be cut off by snprintf, not overflow.
  std::snprintf(head, sizeof head, "<%p:LYRMediaTrack>", static_cast<const void*>(this));
  // Custom data is the one field left out of this text, and type and subtype appear as numbers, so
  // two unequal tracks can read alike apart from the address.
  return std::string(head) + " id: " + std::to_string(identifier_) +
         ", content-id: " + Text(content_identifier_) +
         ", content-type: " + Text(content_type_) + ", type: " + std::to_string(type_) +
         ", subtype: " + std::to_string(text_subtype_) + ", name: " + Text(name_) +
         ", lang: " + Text(language_code_);
}
