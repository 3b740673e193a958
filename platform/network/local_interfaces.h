#ifndef PLATFORM_NETWORK_LOCAL_INTERFACES_H_
#define PLATFORM_NETWORK_LOCAL_INTERFACES_H_

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// What the host's network interfaces look like right now.
struct InterfaceState {
  std::string name;
  unsigned flags = 0;  // IFF_UP, IFF_RUNNING, IFF_LOOPBACK, IFF_MULTICAST, ...
  std::vector<std::string> ipv4Addresses;  // numeric text
  bool operator==(const InterfaceState&) const = default;
};

class LocalInterfaces {
 public:
  // The interfaces of this network namespace, by getifaddrs, in its order.
  // Empty when getifaddrs fails.
  static std::vector<InterfaceState> snapshot();

  // True when some interface could carry link-local multicast traffic to a
  // receiver: up, running, multicast-capable, not loopback, with an IPv4
  // address.
  static bool hasLocalNetwork(const std::vector<InterfaceState>& interfaces);
};

}  // namespace platform

#endif  // PLATFORM_NETWORK_LOCAL_INTERFACES_H_
