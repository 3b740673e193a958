/*
 * Holds media metadata as a sorted map from key to JSON value plus a list of images, and converts
 * both to and from a JSON record. One table ties each kit key to its JSON name and value type; the
 * reader, the writer and the typed accessors all consult it, and a list per metadata type decides
 * which of those fields travel. Keys outside the table are custom and pass through unless they
 * carry the reserved prefix. Dates are kept as text and are converted only when set or read as
 * dates.
 */
#include "kit/media/media_metadata.h"

#include <time.h>

#include <cmath>
#include <cstdio>
#include <functional>

#include "kit/channel/additions.h"
#include "kit/base/assertion.h"
#include "kit/base/logger.h"
#include "kit/media/internal/enum_texts.h"

namespace {

// One row of the mapping: the key used in `fields_`, the name used in the record, and the kind of
// value the typed accessors insist on.
struct Field {
  const char* key;
  const char* jsonKey;
  int64_t type;
};

// The JSON names are spelled again in PredefinedKeys, and the two must agree. A row added here
// alone works with the accessors, but the reader skips it and the writer leaves it out for every
// metadata type.
constexpr Field kFields[] = {
    {kLYRMetadataKeyCreationDate, "creationDateTime", kLYRMediaMetadataFieldTypeDate},
    {kLYRMetadataKeyReleaseDate, "releaseDate", kLYRMediaMetadataFieldTypeDate},
    {kLYRMetadataKeyBroadcastDate, "originalAirdate", kLYRMediaMetadataFieldTypeDate},
    {kLYRMetadataKeyTitle, "title", kLYRMediaMetadataFieldTypeString},
    {kLYRMetadataKeySubtitle, "subtitle", kLYRMediaMetadataFieldTypeString},
    {kLYRMetadataKeyArtist, "artist", kLYRMediaMetadataFieldTypeString},
    {kLYRMetadataKeyAlbumArtist, "albumArtist", kLYRMediaMetadataFieldTypeString},
    {kLYRMetadataKeyAlbumTitle, "albumName", kLYRMediaMetadataFieldTypeString},
    {kLYRMetadataKeyComposer, "composer", kLYRMediaMetadataFieldTypeString},
    {kLYRMetadataKeyDiscNumber, "discNumber", kLYRMediaMetadataFieldTypeInteger},
    {kLYRMetadataKeyTrackNumber, "trackNumber", kLYRMediaMetadataFieldTypeInteger},
    {kLYRMetadataKeySeasonNumber, "season", kLYRMediaMetadataFieldTypeInteger},
    {kLYRMetadataKeyEpisodeNumber, "episode", kLYRMediaMetadataFieldTypeInteger},
    {kLYRMetadataKeySeriesTitle, "seriesTitle", kLYRMediaMetadataFieldTypeString},
    {kLYRMetadataKeyStudio, "studio", kLYRMediaMetadataFieldTypeString},
    {kLYRMetadataKeyWidth, "width", kLYRMediaMetadataFieldTypeInteger},
    {kLYRMetadataKeyHeight, "height", kLYRMediaMetadataFieldTypeInteger},
    {kLYRMetadataKeyLocationName, "location", kLYRMediaMetadataFieldTypeString},
    {kLYRMetadataKeyLocationLatitude, "latitude", kLYRMediaMetadataFieldTypeDouble},
    {kLYRMetadataKeyLocationLongitude, "longitude", kLYRMediaMetadataFieldTypeDouble},
};

// The JSON keys each metadata type carries.
const std::vector<std::string>& PredefinedKeys(int64_t type) {
  // The lists are static because the function returns a reference: they are built on the first
  // call and outlive each caller's use.
  static const std::vector<std::string> kGeneric = {"title", "subtitle", "releaseDate"};
  static const std::vector<std::string> kMovie = {"title", "subtitle", "releaseDate", "studio"};
  static const std::vector<std::string> kTVShow = {"title", "seriesTitle", "season", "episode",
                                                   "originalAirdate"};
  static const std::vector<std::string> kMusicTrack = {
      "title",       "albumName",   "artist",     "albumArtist",
      "composer",    "trackNumber", "discNumber", "releaseDate"};
  static const std::vector<std::string> kPhoto = {"title",     "artist", "location",
                                                  "latitude",  "longitude", "width",
                                                  "height",    "creationDateTime"};
  // An unlisted type such as 9 gets this empty list, so no well-known field travels with it, only
  // custom fields and images.
  static const std::vector<std::string> kNone;
  switch (type) {
    case kLYRMediaMetadataTypeGeneric: return kGeneric;
    case kLYRMediaMetadataTypeMovie: return kMovie;
    case kLYRMediaMetadataTypeTVShow: return kTVShow;
    case kLYRMediaMetadataTypeMusicTrack: return kMusicTrack;
    case kLYRMediaMetadataTypePhoto: return kPhoto;
    default: return kNone;
  }
}

bool IsPredefined(int64_t type, const std::string& jsonKey) {
  for (const std::string& key : PredefinedKeys(type)) {
    if (key == jsonKey) return true;
  }
  return false;
}

// Keys with this prefix that are not kit keys are reserved: they never
// travel.
bool IsReserved(const std::string& key) { return key.rfind("lyra", 0) == 0; }

// Null means a custom key. Callers rely on that to tell custom fields from well-known ones, so it
// is not an error.
const Field* FieldForKey(const std::string& key) {
  for (const Field& field : kFields) {
    if (key == field.key) return &field;
  }
  return nullptr;
}

const Field* FieldForJSONKey(const std::string& jsonKey) {
  for (const Field& field : kFields) {
    if (jsonKey == field.jsonKey) return &field;
  }
  return nullptr;
}

// Exactly `count` decimal digits from `text` at `at`.
bool ReadDigits(const std::string& text, size_t at, size_t count, int* out) {
  // Checked before the loop so that indexing stays inside the text.
  if (at + count > text.size()) return false;
  int value = 0;
  for (size_t i = at; i < at + count; ++i) {
    // Signs and spaces are refused too, so "+1" cannot pass as a two-digit number. `out` is
    // written only once all the digits have been read.
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  *out = value;
  return true;
}

}  // namespace

std::optional<std::string> LYRMediaMetadata::JSONKeyForField(const std::string& key) {
  const Field* field = FieldForKey(key);
  if (!field) return std::nullopt;
  return field->jsonKey;
}

std::optional<std::string> LYRMediaMetadata::fieldForJSONKey(const std::string& jsonKey) {
  const Field* field = FieldForJSONKey(jsonKey);
  if (!field) return std::nullopt;
  return field->key;
}

int64_t LYRMediaMetadata::typeForField(const std::string& key) {
  const Field* field = FieldForKey(key);
  return field ? field->type : kLYRMediaMetadataFieldTypeNone;
}

std::string LYRMediaMetadata::nameForFieldType(int64_t type) {
  switch (type) {
    case kLYRMediaMetadataFieldTypeNone: return "None";
    case kLYRMediaMetadataFieldTypeString: return "String";
    case kLYRMediaMetadataFieldTypeInteger: return "Integer";
    case kLYRMediaMetadataFieldTypeDouble: return "Double";
    case kLYRMediaMetadataFieldTypeDate: return "Date";
    default: return "Unknown";
  }
}

void LYRMediaMetadata::checkType(const std::string& key, int64_t type) const {
  const Field* field = FieldForKey(key);
  // A custom key has no row, so it passes with any type. The accessors call this before they touch
  // `fields_`, so a mismatch changes nothing.
  if (field && field->type != type) {
    LYRAssertionFailure("Value for " + key + " must be of type " + nameForFieldType(type));
  }
}

std::optional<LYRMediaMetadata> LYRMediaMetadata::createWithJSONObject(const LYRJSONValue& json) {
  if (!json.is_object()) {
    // The `replace` handler lets a value with invalid UTF-8 be logged; the default handler would
    // throw from dump.
    LYR_LOG("JSONObject is not a dictionary: %s",
            json.dump(-1, ' ', false, LYRJSONValue::error_handler_t::replace).c_str());
    return std::nullopt;
  }
  // The type is read before the loop because it decides which well-known keys are kept, wherever
  // "metadataType" stands in the record.
  LYRMediaMetadata metadata(lyr_integerForKey(json, "metadataType"));
  for (const auto& [key, value] : json.items()) {
    if (const Field* field = FieldForJSONKey(key)) {
      // A well-known name that the type does not carry is dropped, not kept as a custom field:
      // "studio" disappears under type 0 and stays under type 1.
      if (!IsPredefined(metadata.metadata_type_, key)) continue;
      switch (field->type) {
        case kLYRMediaMetadataFieldTypeInteger:
          // A value that cannot be converted is stored as 0, so the field stays present: the text
          // "7" becomes 0, while 2.9 becomes 2.
          metadata.fields_[field->key] = platform::JSONInteger(value).value_or(0);
          break;
        case kLYRMediaMetadataFieldTypeDouble: {
          double number = platform::JSONDouble(value).value_or(0);
          metadata.fields_[field->key] = std::isfinite(number) ? number : 0.0;
          break;
        }
        case kLYRMediaMetadataFieldTypeString:
        case kLYRMediaMetadataFieldTypeDate:
          // Here a value of the wrong kind leaves the field out. Date texts are not parsed at this
          // point, so a malformed one is stored and only fails when dateForKey reads it.
          if (value.is_string()) metadata.fields_[field->key] = value;
          break;
        default:
          LYR_LOG("Mapped field (%s -> %s) has unknown type specified", key.c_str(), field->key);
          break;
      }
      continue;
    }
    // The type and the images live in members of their own. Without the prefix test, a record
    // naming a kit key directly, such as "lyra.cast.metadata.TITLE", would fill that field past
    // the type filter and the conversions above.
    if (key == "metadataType" || key == "images" || IsReserved(key)) continue;
    metadata.fields_[key] = value;
  }
  if (const LYRJSONValue* images = lyr_arrayForKey(json, "images")) {
    for (const LYRJSONValue& element : *images) {
      // An unusable element is skipped without failing the record, and the others keep their
      // order.
      if (auto image = LYRImage::createWithJSONObject(element)) metadata.images_.push_back(*image);
    }
  }
  return metadata;
}

LYRJSONValue LYRMediaMetadata::JSONObject() const {
  LYRJSONValue json = LYRJSONValue::object();
  json["metadataType"] = metadata_type_;
  for (const auto& [key, value] : fields_) {
    if (const Field* field = FieldForKey(key)) {
      // The same filter as on reading. A kit key that the type does not carry stays in `fields_`
      // and can still be read through its accessor, but is not written.
      if (IsPredefined(metadata_type_, field->jsonKey)) json[field->jsonKey] = value;
    } else if (!IsReserved(key)) {
      json[key] = value;
    }
  }
  // With no images the key is left out, so an empty array in the input does not come back.
  if (!images_.empty()) {
    LYRJSONValue images = LYRJSONValue::array();
    for (const LYRImage& image : images_) images.push_back(image.JSONObject());
    json["images"] = std::move(images);
  }
  return json;
}

void LYRMediaMetadata::setString(const std::optional<std::string>& value, const std::string& key) {
  checkType(key, kLYRMediaMetadataFieldTypeString);
  if (value) {
    fields_[key] = *value;
  } else {
    // Setting nullopt removes the key, so containsKey turns false; removing an absent key does
    // nothing.
    fields_.erase(key);
  }
}

std::optional<std::string> LYRMediaMetadata::stringForKey(const std::string& key) const {
  checkType(key, kLYRMediaMetadataFieldTypeString);
  auto it = fields_.find(key);
  if (it == fields_.end()) return std::nullopt;
  return platform::JSONString(it->second);
}

void LYRMediaMetadata::setInteger(int64_t value, const std::string& key) {
  checkType(key, kLYRMediaMetadataFieldTypeInteger);
  fields_[key] = value;
}

int64_t LYRMediaMetadata::integerForKey(const std::string& key, int64_t defaultValue) const {
  checkType(key, kLYRMediaMetadataFieldTypeInteger);
  auto it = fields_.find(key);
  if (it == fields_.end()) return defaultValue;
  // The default also covers a stored value that does not convert, which a custom key can hold
  // because it accepts any JSON.
  return platform::JSONInteger(it->second).value_or(defaultValue);
}

void LYRMediaMetadata::setDouble(double value, const std::string& key) {
  checkType(key, kLYRMediaMetadataFieldTypeDouble);
  if (!std::isfinite(value)) {
    LYR_LOG("Value for %s is not a finite number, ignoring it", key.c_str());
    // A value stored earlier under this key stays as it was.
    return;
  }
  fields_[key] = value;
}

double LYRMediaMetadata::doubleForKey(const std::string& key, double defaultValue) const {
  checkType(key, kLYRMediaMetadataFieldTypeDouble);
  auto it = fields_.find(key);
  if (it == fields_.end()) return defaultValue;
  return platform::JSONDouble(it->second).value_or(defaultValue);
}

void LYRMediaMetadata::setDate(LYRDate value, const std::string& key) {
  checkType(key, kLYRMediaMetadataFieldTypeDate);
  fields_[key] = formatDate(value);
}

std::optional<LYRDate> LYRMediaMetadata::dateForKey(const std::string& key) const {
  // This call also does the type check. An absent date returns quietly; only a text that is
  // present and does not parse is logged.
  auto text = dateAsStringForKey(key);
  if (!text) return std::nullopt;
  auto date = parseDate(*text);
  if (!date) LYR_LOG("Unable to parse date string '%s', ignoring value", text->c_str());
  return date;
}

std::optional<std::string> LYRMediaMetadata::dateAsStringForKey(const std::string& key) const {
  checkType(key, kLYRMediaMetadataFieldTypeDate);
  auto it = fields_.find(key);
  if (it == fields_.end()) return std::nullopt;
  return platform::JSONString(it->second);
}

std::string LYRMediaMetadata::formatDate(LYRDate date) {
  // Rounds down rather than towards zero, which matters before 1970: half a second before the
  // epoch becomes -1, the last second of 1969, and not 0. Fractions of a second are lost, so a
  // date read back can be earlier than the one set.
  time_t seconds = std::chrono::system_clock::to_time_t(
      std::chrono::floor<std::chrono::seconds>(date));
  struct tm utc = {};
  // Fails when the year does not fit in `struct tm`. The empty text is then what setDate stores,
  // and parseDate rejects it.
  if (!gmtime_r(&seconds, &utc)) return "";
  // Room for six fields of any int (11 characters each): no value can cut
  // the text short, which the compiler's truncation check can then see.
  char text[80];
  // The test is on UTC fields, never local ones, and parseDate reads the short form as midnight
  // UTC to match.
  if (utc.tm_hour == 0 && utc.tm_min == 0 && utc.tm_sec == 0) {
    std::snprintf(text, sizeof text, "%04d%02d%02d", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday);
  } else {
    std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  }
  return text;
}

std::optional<LYRDate> LYRMediaMetadata::parseDate(const std::string& text) {
  struct tm fields = {};
  // The time parts stay zero for a date-only text, which makes it midnight.
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  long offset = 0;  // seconds east of UTC
  if (!ReadDigits(text, 0, 4, &year) || !ReadDigits(text, 4, 2, &month) ||
      !ReadDigits(text, 6, 2, &day)) {
    return std::nullopt;
  }
  // Eight characters are a date alone. The next shortest form has 16: eight digits, "T", six
  // digits and "Z". A time without a zone has 15 and is refused.
  if (text.size() != 8) {
    // "yyyyMMdd'T'HHmmss" and a zone: "Z", "+HH:MM" or "+HHMM".
    if (text.size() < 16 || text[8] != 'T' || !ReadDigits(text, 9, 2, &hour) ||
        !ReadDigits(text, 11, 2, &minute) || !ReadDigits(text, 13, 2, &second)) {
      return std::nullopt;
    }
    // Takes all that is left, so trailing text spoils the zone. "Zjunk" has the five characters of
    // "+HHMM" but fails on its first one.
    std::string zone = text.substr(15);
    if (zone != "Z") {
      int zone_hours = 0, zone_minutes = 0;
      // The length is tested first, so `zone[3]` is read only when it exists.
      bool colon = zone.size() == 6 && zone[3] == ':';
      if ((zone.size() != 5 && !colon) || (zone[0] != '+' && zone[0] != '-') ||
          !ReadDigits(zone, 1, 2, &zone_hours) ||
          !ReadDigits(zone, colon ? 4 : 3, 2, &zone_minutes) || zone_hours > 23 ||
          zone_minutes > 59) {
        return std::nullopt;
      }
      // "-0130" gives -(3600 + 1800) = -5400. The offset is subtracted at the end, so 03:04:05 at
      // that offset becomes 04:34:05 UTC.
      offset = (zone_hours * 3600L + zone_minutes * 60L) * (zone[0] == '-' ? -1 : 1);
    }
  }
  // The upper limit of the day depends on month and year and is left to the check after timegm.
  // Second 60 is refused here; timegm would roll it into the next minute.
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  // Reads the fields as UTC, where mktime would apply the local zone. It also rewrites `fields` in
  // normal form, which the next check depends on.
  time_t seconds = timegm(&fields);
  // timegm normalises: 31 February comes back as a day of March.
  if (fields.tm_mday != day || fields.tm_mon != month - 1) return std::nullopt;
  return std::chrono::system_clock::from_time_t(seconds - offset);
}

std::vector<std::string> LYRMediaMetadata::allKeys() const {
  std::vector<std::string> keys;
  // The map is ordered, so the keys come out sorted. They include keys that JSONObject would not
  // write.
  for (const auto& entry : fields_) keys.push_back(entry.first);
  return keys;
}

std::optional<LYRJSONValue> LYRMediaMetadata::objectForKey(const std::string& key) const {
  auto it = fields_.find(key);
  if (it == fields_.end()) return std::nullopt;
  return it->second;
}

bool LYRMediaMetadata::operator==(const LYRMediaMetadata& other) const {
  if (metadata_type_ != other.metadata_type_ || images_ != other.images_ ||
      fields_.size() != other.fields_.size()) {
    return false;
  }
  // The sizes are already equal, so finding each key of one side in the other is enough.
  for (const auto& [key, value] : fields_) {
    auto it = other.fields_.find(key);
    if (it == other.fields_.end() || !platform::JSONEquals(value, it->second)) return false;
  }
  return true;
}

size_t LYRMediaMetadata::hash() const {
  size_t images = images_.size();
  for (const LYRImage& image : images_) {
    // Only the URL counts, so images that differ just in width or height add the same amount. A
    // hash may collide; it must not differ for equal objects.
    images = lyr_media_internal::HashCombine(images, std::hash<std::string>()(image.URL()));
  }
  size_t fields = fields_.size();
  for (const auto& [key, value] : fields_) {
    // HashJSON has to give one result for any two values that JSONEquals calls equal, or equal
    // metadata would hash differently.
    fields ^= std::hash<std::string>()(key) + lyr_media_internal::HashJSON(value);
  }
  return (static_cast<size_t>(metadata_type_) + images + fields) * 31 + 17;
}
