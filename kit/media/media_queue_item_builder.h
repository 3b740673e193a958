#pragma once

#include <cstdint>
#include <optional>

#include "kit/channel/json_utils.h"
#include "kit/media/media_information.h"
#include "kit/media/media_queue_item.h"

// A mutable companion for making an item or a changed copy of one. It has
// no playback duration: what it builds plays to the end. Any thread.
class LYRMediaQueueItemBuilder {
 public:
  LYRMediaQueueItemBuilder() = default;
  explicit LYRMediaQueueItemBuilder(const LYRMediaQueueItem& item);

  // Needs media information (the item's precondition).
  LYRMediaQueueItem build() const;

  uint64_t itemID() const { return item_id_; }
  bool autoplay = false;
  std::optional<LYRMediaInformation> mediaInformation;
  double startTime = 0;
  double preloadTime = 0;
  std::optional<LYRJSONValue> activeTrackIDs;
  std::optional<LYRJSONValue> customData;

 private:
  uint64_t item_id_ = 0;
};
