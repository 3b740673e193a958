#ifndef PLATFORM_NETWORK_WIFI_INFO_H_
#define PLATFORM_NETWORK_WIFI_INFO_H_

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Where the Wi-Fi identity comes from. The reachability monitor takes one,
// so tests can script base-station changes.
class WifiInfoSource {
 public:
  virtual ~WifiInfoSource() = default;
  // Names of the interfaces that are wireless, in the host's order.
  virtual std::vector<std::string> supportedInterfaces() = 0;
  // The network an interface is associated with: "BSSID" (the base
  // station's MAC address, "aa:bb:cc:dd:ee:ff") and "SSID" when known;
  // nullopt when the interface is not associated.
  virtual std::optional<std::map<std::string, std::string>> currentNetworkInfo(
      const std::string& interface) = 0;
};

// The host's wireless interfaces, through the wireless-extension ioctls
// (SIOCGIWNAME to tell them apart, SIOCGIWAP and SIOCGIWESSID to read the
// association). A wired host has none, so every answer is empty: callers
// treat a missing BSSID as "unknown network".
class WirelessExtensionsWifiInfo final : public WifiInfoSource {
 public:
  std::vector<std::string> supportedInterfaces() override;
  std::optional<std::map<std::string, std::string>> currentNetworkInfo(
      const std::string& interface) override;
};

}  // namespace platform

#endif  // PLATFORM_NETWORK_WIFI_INFO_H_
