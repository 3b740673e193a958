/*
 * Copies an item's settings into editable fields and builds a new item through the checking
 * constructor, so bad values surface at build() and not when a field is assigned.
 */
#include "kit/media/media_queue_item_builder.h"

LYRMediaQueueItemBuilder::LYRMediaQueueItemBuilder(const LYRMediaQueueItem& item)
    : autoplay(item.autoplay()),
      mediaInformation(item.mediaInformation()),
      startTime(item.startTime()),
      preloadTime(item.preloadTime()),
      activeTrackIDs(item.activeTrackIDs()),
      customData(item.customData()),
      item_id_(item.itemID()) {}

LYRMediaQueueItem LYRMediaQueueItemBuilder::build() const {
  LYRMediaQueueItem item(mediaInformation, autoplay, startTime, preloadTime, activeTrackIDs,
                         customData);
  // The constructor takes no id.
  item.setItemID(item_id_);
  return item;
}
