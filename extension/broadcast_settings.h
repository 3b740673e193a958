#ifndef EXTENSION_BROADCAST_SETTINGS_H_
#define EXTENSION_BROADCAST_SETTINGS_H_

#include <cstdint>
#include <optional>
#include <string>

namespace platform {
class UserDefaults;
}

// The person's choices for a broadcast, read once from the shared store
// "group.beamtide" when the handler is made, each value outside its allowed
// set replaced by its fallback. A plain value, copied freely.
struct BroadcastSettings {
  std::optional<std::string> deviceID;
  std::optional<std::string> friendlyName;
  bool audio = false;
  int32_t resolution = 720;
  int32_t framerate = 15;
  int32_t delay = 25;
  std::string filterName = "linear";
  bool analyticsEnabled = false;
  // Why the person's choice of receiver cannot be known ("" when it can):
  // the store exists but cannot be read or is not a JSON object, or its
  // "deviceID" is not a text. The handler then connects to no receiver:
  // an unreadable choice is never taken for "any receiver". Printable:
  // whatever it quotes from the file is escaped.
  std::string problem;

  // The fallbacks alone for a missing store.
  static BroadcastSettings Read(const platform::UserDefaults* store);
};

#endif  // EXTENSION_BROADCAST_SETTINGS_H_
