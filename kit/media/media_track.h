#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "kit/channel/json_utils.h"

enum LYRMediaTrackType : int64_t {
  kLYRMediaTrackTypeUnknown = 0,
  kLYRMediaTrackTypeText = 1,
  kLYRMediaTrackTypeAudio = 2,
  kLYRMediaTrackTypeVideo = 3,
};

enum LYRMediaTextTrackSubtype : int64_t {
  kLYRMediaTextTrackSubtypeUnknown = 0,
  kLYRMediaTextTrackSubtypeSubtitles = 1,
  kLYRMediaTextTrackSubtypeCaptions = 3,
  kLYRMediaTextTrackSubtypeDescriptions = 4,
  kLYRMediaTextTrackSubtypeChapters = 5,
  kLYRMediaTextTrackSubtypeMetadata = 6,
};

// One text, audio or video track of a media item. Immutable value; any
// thread.
class LYRMediaTrack {
 public:
  // A SUBTITLES track needs a language code: LYRAssertionError "language
  // code must be non-nil if subtype is subtitles".
  LYRMediaTrack(int64_t identifier, std::optional<std::string> contentIdentifier,
                std::optional<std::string> contentType, LYRMediaTrackType type,
                LYRMediaTextTrackSubtype textSubtype, std::optional<std::string> name,
                std::optional<std::string> languageCode, std::optional<LYRJSONValue> customData);

  // nullopt unless `json` is an object with a "trackId". Unknown type and
  // subtype texts read as 0. A receiver's SUBTITLES track without a
  // "language" is kept with an empty language rather than refused.
  static std::optional<LYRMediaTrack> createWithJSONObject(const LYRJSONValue& json);

  int64_t identifier() const { return identifier_; }
  const std::optional<std::string>& contentIdentifier() const { return content_identifier_; }
  const std::optional<std::string>& contentType() const { return content_type_; }
  LYRMediaTrackType type() const { return type_; }
  LYRMediaTextTrackSubtype textSubtype() const { return text_subtype_; }
  const std::optional<std::string>& name() const { return name_; }
  const std::optional<std::string>& languageCode() const { return language_code_; }
  const std::optional<LYRJSONValue>& customData() const { return custom_data_; }

  // "trackId" always; the texts and custom data when set; "type" for the
  // three known types; "subtype" for the known subtypes.
  LYRJSONValue JSONObject() const;

  bool operator==(const LYRMediaTrack& other) const;
  size_t hash() const;
  std::string description() const;

 private:
  int64_t identifier_;
  std::optional<std::string> content_identifier_;
  std::optional<std::string> content_type_;
  LYRMediaTrackType type_;
  LYRMediaTextTrackSubtype text_subtype_;
  std::optional<std::string> name_;
  std::optional<std::string> language_code_;
  std::optional<LYRJSONValue> custom_data_;
};
