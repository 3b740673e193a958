#include "extension/broadcast_settings.h"

#include "platform/foundation/json.h"
#include "platform/foundation/printable_text.h"
#include "platform/foundation/user_defaults.h"

BroadcastSettings BroadcastSettings::Read(const platform::UserDefaults* store) {
  BroadcastSettings s;
  if (store == nullptr) return s;
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto v = store->objectForKey(key);
    if (v && v->is_string()) return v->get<std::string>();
    return std::nullopt;
  };
  // The store's complaint may quote the file's own bytes.
  if (!store->lastError().empty()) {
    s.problem = "the shared settings cannot be read: " + platform::PrintableText(store->lastError());
  }
  s.deviceID = text("deviceID");
  if (auto id = store->objectForKey("deviceID");
      id && !id->is_string() && !id->is_null() && s.problem.empty()) {
    std::string value = platform::WriteJSON(*id).value_or("?");
    if (value.size() > 40) value = value.substr(0, 40) + "...";
    s.problem = "the receiver chosen in " + platform::PrintableText(store->path()) +
                " is not a text: \"deviceID\" is " + platform::PrintableText(value);
  }
  s.friendlyName = text("friendlyName");
  s.audio = store->boolForKey("audio");
  int64_t resolution = store->integerForKey("resolution");
  s.resolution = (resolution == 480 || resolution == 1080) ? static_cast<int32_t>(resolution) : 720;
  int64_t rate = store->integerForKey("framerate");
  s.framerate = (rate == 24 || rate == 25 || rate == 30 || rate == 60) ? static_cast<int32_t>(rate) : 15;
  // Only a filter the app offers; any other text reads as the default, as
  // the other settings do, so what is logged and shown is what is used.
  auto filter = text("filter");
  s.filterName =
      filter && (*filter == "lanczos3" || *filter == "lanczos5") ? *filter : "linear";
  int64_t delay = store->integerForKey("delay");
  s.delay = (delay == 50 || delay == 100 || delay == 400) ? static_cast<int32_t>(delay) : 25;
  s.analyticsEnabled = store->boolForKey("analyticsEnabled");
  return s;
}
