#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "kit/channel/json_utils.h"
#include "kit/media/media_metadata.h"
#include "kit/media/media_text_track_style.h"
#include "kit/media/media_track.h"

enum LYRMediaStreamType : int64_t {
  kLYRMediaStreamTypeNone = 0,
  kLYRMediaStreamTypeBuffered = 1,
  kLYRMediaStreamTypeLive = 2,
  // Read for a missing or unknown "streamType"; written as "NONE".
  kLYRMediaStreamTypeUnknown = 99,
};

// One piece of media: what LOAD and the queue commands send and what the
// receiver's status describes. Value (copies are deep); any thread.
class LYRMediaInformation {
 public:
  static constexpr double kInfiniteDuration = std::numeric_limits<double>::infinity();

  // An empty content id is a programming error: LYRAssertionError
  // "Content ID cannot be empty".
  LYRMediaInformation(std::string contentID, LYRMediaStreamType streamType,
                      std::optional<std::string> contentType,
                      std::optional<LYRMediaMetadata> metadata, double streamDuration,
                      std::optional<std::vector<LYRMediaTrack>> mediaTracks,
                      std::optional<LYRMediaTextTrackStyle> textTrackStyle,
                      std::optional<LYRJSONValue> customData);
  LYRMediaInformation(std::string contentID, LYRMediaStreamType streamType,
                      std::optional<std::string> contentType,
                      std::optional<LYRMediaMetadata> metadata, double streamDuration,
                      std::optional<LYRJSONValue> customData);

  // nullopt, without a log, for a value that is not an object or has no
  // non-empty "contentId". Values of the wrong kind count as missing; a
  // "tracks" that is not an array is absent and its unusable elements are
  // left out.
  static std::optional<LYRMediaInformation> createWithJSONObject(const LYRJSONValue& json);
  // An infinite or NaN duration is written as JSON null.
  LYRJSONValue JSONObject() const;

  const std::string& contentID() const { return content_id_; }
  // An empty id is refused like the constructor's.
  void setContentID(std::string contentID);
  const std::optional<LYRJSONValue>& customData() const { return custom_data_; }
  LYRMediaStreamType streamType() const { return stream_type_; }
  const std::optional<std::string>& contentType() const { return content_type_; }
  const std::optional<LYRMediaMetadata>& metadata() const { return metadata_; }
  double streamDuration() const { return stream_duration_; }
  const std::optional<std::vector<LYRMediaTrack>>& mediaTracks() const { return media_tracks_; }
  void setMediaTracks(std::optional<std::vector<LYRMediaTrack>> v) { media_tracks_ = std::move(v); }
  const std::optional<LYRMediaTextTrackStyle>& textTrackStyle() const { return text_track_style_; }
  void setTextTrackStyle(std::optional<LYRMediaTextTrackStyle> v) {
    text_track_style_ = std::move(v);
  }

  // The duration compared exactly (an infinite one equals itself).
  bool operator==(const LYRMediaInformation& other) const;
  size_t hash() const;

 private:
  std::string content_id_;
  std::optional<LYRJSONValue> custom_data_;
  LYRMediaStreamType stream_type_;
  std::optional<std::string> content_type_;
  std::optional<LYRMediaMetadata> metadata_;
  double stream_duration_;
  std::optional<std::vector<LYRMediaTrack>> media_tracks_;
  std::optional<LYRMediaTextTrackStyle> text_track_style_;
};
