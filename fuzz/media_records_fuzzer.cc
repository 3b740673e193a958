// The media records read from arbitrary JSON: metadata, media information,
// a queue item and a media status. None stops the process; a record read
// from writable JSON is writable, and reading back what it writes gives a
// record that writes the same JSON.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "kit/channel/json_utils.h"
#include "kit/media/media_information.h"
#include "kit/media/media_metadata.h"
#include "kit/media/media_queue_item.h"
#include "kit/media/media_status.h"

using fuzz::Require;

namespace {

template <typename Record>
void CheckRoundTrip(const std::optional<Record>& record, bool writable) {
  if (!record) return;
  LYRJSONValue json = record->JSONObject();
  if (!writable) return;
  Require(LYRJSONUtils::writeJSON(json).has_value());
  auto again = Record::createWithJSONObject(json);
  Require(again.has_value());
  Require(platform::JSONEquals(again->JSONObject(), json));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InstallDiscardingLogger();
  auto json = LYRJSONUtils::parseJSON(std::string(reinterpret_cast<const char*>(data), size));
  if (!json) return 0;
  // Input holding a number beyond the double range (read as infinity) can
  // be read, but never written back.
  const bool writable = LYRJSONUtils::writeJSON(*json).has_value();

  CheckRoundTrip(LYRMediaMetadata::createWithJSONObject(*json), writable);
  auto media = LYRMediaInformation::createWithJSONObject(*json);
  if (media && writable) {
    // The stream type 99 (unknown) is written as "NONE": compare from the
    // second reading on.
    auto once = LYRMediaInformation::createWithJSONObject(media->JSONObject());
    Require(once.has_value());
    CheckRoundTrip(once, true);
  }

  LYRMediaQueueItem item = LYRMediaQueueItem::createWithJSONObject(*json, media);
  Require(item.startTime() >= 0 && item.preloadTime() >= 0 && item.playbackDuration() >= 0);
  if (writable) Require(LYRJSONUtils::writeJSON(item.JSONObject()).has_value());

  LYRMediaStatus status = LYRMediaStatus::createWithJSONObject(*json);
  LYRMediaStatus copy = status.copy();
  Require(copy == status);
  if (json->is_object()) {
    status.updateFromJSONObject(*json, 0);
    for (size_t i = 0; i < status.queueItemCount(); ++i) {
      Require(status.queueItemAtIndex(i).itemID() != 0);
    }
  }
  return 0;
}
