#pragma once

#include <optional>
#include <string>

namespace platform {

// Facts about this machine that a peer may be told: the operating system's
// name and version and the hardware model. Each is absent when the machine
// does not say. Any thread.
struct DeviceInfo {
  std::optional<std::string> systemName;
  std::optional<std::string> systemVersion;
  std::optional<std::string> model;

  // From /etc/os-release (NAME, VERSION_ID) and the firmware's product name,
  // with uname's system name as the fallback name.
  static DeviceInfo Current();
  // The same from the given files (for tests).
  static DeviceInfo Read(const std::string& os_release_path, const std::string& product_name_path);
};

}  // namespace platform
