#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kit/channel/image.h"
#include "kit/channel/json_utils.h"

// A point in wall time, as the metadata's dates are.
using LYRDate = std::chrono::system_clock::time_point;

enum LYRMediaMetadataType : int64_t {
  kLYRMediaMetadataTypeGeneric = 0,
  kLYRMediaMetadataTypeMovie = 1,
  kLYRMediaMetadataTypeTVShow = 2,
  kLYRMediaMetadataTypeMusicTrack = 3,
  kLYRMediaMetadataTypePhoto = 4,
  // Any other value is accepted and carries custom fields only.
};

enum LYRMediaMetadataFieldType : int64_t {
  kLYRMediaMetadataFieldTypeNone = 0,
  kLYRMediaMetadataFieldTypeString = 1,
  kLYRMediaMetadataFieldTypeInteger = 2,
  kLYRMediaMetadataFieldTypeDouble = 3,
  kLYRMediaMetadataFieldTypeDate = 4,
};

// The kit keys of the well-known fields.
inline constexpr const char kLYRMetadataKeyCreationDate[] = "lyra.cast.metadata.CREATION_DATE";
inline constexpr const char kLYRMetadataKeyReleaseDate[] = "lyra.cast.metadata.RELEASE_DATE";
inline constexpr const char kLYRMetadataKeyBroadcastDate[] = "lyra.cast.metadata.BROADCAST_DATE";
inline constexpr const char kLYRMetadataKeyTitle[] = "lyra.cast.metadata.TITLE";
inline constexpr const char kLYRMetadataKeySubtitle[] = "lyra.cast.metadata.SUBTITLE";
inline constexpr const char kLYRMetadataKeyArtist[] = "lyra.cast.metadata.ARTIST";
inline constexpr const char kLYRMetadataKeyAlbumArtist[] = "lyra.cast.metadata.ALBUM_ARTIST";
inline constexpr const char kLYRMetadataKeyAlbumTitle[] = "lyra.cast.metadata.ALBUM_TITLE";
inline constexpr const char kLYRMetadataKeyComposer[] = "lyra.cast.metadata.COMPOSER";
inline constexpr const char kLYRMetadataKeyDiscNumber[] = "lyra.cast.metadata.DISC_NUMBER";
inline constexpr const char kLYRMetadataKeyTrackNumber[] = "lyra.cast.metadata.TRACK_NUMBER";
inline constexpr const char kLYRMetadataKeySeasonNumber[] = "lyra.cast.metadata.SEASON_NUMBER";
inline constexpr const char kLYRMetadataKeyEpisodeNumber[] = "lyra.cast.metadata.EPISODE_NUMBER";
inline constexpr const char kLYRMetadataKeySeriesTitle[] = "lyra.cast.metadata.SERIES_TITLE";
inline constexpr const char kLYRMetadataKeyStudio[] = "lyra.cast.metadata.STUDIO";
inline constexpr const char kLYRMetadataKeyWidth[] = "lyra.cast.metadata.WIDTH";
inline constexpr const char kLYRMetadataKeyHeight[] = "lyra.cast.metadata.HEIGHT";
inline constexpr const char kLYRMetadataKeyLocationName[] = "lyra.cast.metadata.LOCATION_NAME";
inline constexpr const char kLYRMetadataKeyLocationLatitude[] =
    "lyra.cast.metadata.LOCATION_LATITUDE";
inline constexpr const char kLYRMetadataKeyLocationLongitude[] =
    "lyra.cast.metadata.LOCATION_LONGITUDE";

// The descriptive part of a media record: well-known fields under kit keys,
// custom fields under their own names, and artwork. Which well-known fields
// travel depends on the metadata type. Mutable value; any thread.
class LYRMediaMetadata {
 public:
  explicit LYRMediaMetadata(int64_t metadataType = kLYRMediaMetadataTypeGeneric)
      : metadata_type_(metadataType) {}

  // nullopt (with the line "JSONObject is not a dictionary: ...") for a
  // value that is not an object. Unusable values are dropped field by field.
  static std::optional<LYRMediaMetadata> createWithJSONObject(const LYRJSONValue& json);
  LYRJSONValue JSONObject() const;

  // The class-level maps of the kit keys (nullopt / 0 for other keys).
  static std::optional<std::string> JSONKeyForField(const std::string& key);
  static std::optional<std::string> fieldForJSONKey(const std::string& jsonKey);
  static int64_t typeForField(const std::string& key);
  // "None", "String", "Integer", "Double", "Date"; "Unknown" for others.
  static std::string nameForFieldType(int64_t type);

  int64_t metadataType() const { return metadata_type_; }

  // Typed access. Using a kit key with an accessor of another type is a
  // programming error: LYRAssertionError "Value for <key> must be of type
  // <type>". Custom keys take any accessor.
  void setString(const std::optional<std::string>& value, const std::string& key);
  std::optional<std::string> stringForKey(const std::string& key) const;
  void setInteger(int64_t value, const std::string& key);
  int64_t integerForKey(const std::string& key, int64_t defaultValue = 0) const;
  // A non-finite value is refused (logged, nothing stored): it could never
  // be written to the receiver.
  void setDouble(double value, const std::string& key);
  double doubleForKey(const std::string& key, double defaultValue = 0) const;
  // Stored as text in UTC: "yyyyMMdd" at midnight, else "yyyyMMddTHHmmssZ".
  void setDate(LYRDate value, const std::string& key);
  // nullopt (logged) when the stored text does not parse. Date-only texts
  // are midnight UTC, so a date stored here reads back as the same day
  // whatever the local time zone.
  std::optional<LYRDate> dateForKey(const std::string& key) const;
  std::optional<std::string> dateAsStringForKey(const std::string& key) const;

  bool containsKey(const std::string& key) const { return fields_.count(key) != 0; }
  std::vector<std::string> allKeys() const;
  std::optional<LYRJSONValue> objectForKey(const std::string& key) const;

  const std::vector<LYRImage>& images() const { return images_; }
  void addImage(LYRImage image) { images_.push_back(std::move(image)); }
  void removeAllMediaImages() { images_.clear(); }

  bool operator==(const LYRMediaMetadata& other) const;
  size_t hash() const;

  // The date texts, exposed for the tests of the format.
  static std::string formatDate(LYRDate date);
  static std::optional<LYRDate> parseDate(const std::string& text);

 private:
  void checkType(const std::string& key, int64_t type) const;

  std::vector<LYRImage> images_;
  std::map<std::string, LYRJSONValue> fields_;
  int64_t metadata_type_;
};
