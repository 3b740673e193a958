/*
 * Turns the kernel's per-address interface list into one record per interface, then judges from
 * such records whether any can reach local receivers. The judgement is a pure function of its
 * argument, so it can be tested with made-up interfaces.
 */
#include "platform/network/local_interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>

namespace platform {

std::vector<InterfaceState> LocalInterfaces::snapshot() {
  std::vector<InterfaceState> out;
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (struct ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_name == nullptr) continue;
    // getifaddrs repeats a name for each address, so entries are merged by name; flags come from
    // the first one.
    auto found = std::find_if(out.begin(), out.end(),
                              [&](const InterfaceState& s) { return s.name == entry->ifa_name; });
    if (found == out.end()) {
      out.push_back({entry->ifa_name, entry->ifa_flags, {}});
      // push_back may move the elements, so the iterator is taken anew.
      found = out.end() - 1;
    }
    // An entry without an IPv4 address still lists its interface, with no address added.
    if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET) {
      char text[INET_ADDRSTRLEN] = {};
      const auto* address = reinterpret_cast<const struct sockaddr_in*>(entry->ifa_addr);
      if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr) {
        found->ipv4Addresses.push_back(text);
      }
    }
  }
  freeifaddrs(list);
  return out;
}

bool LocalInterfaces::hasLocalNetwork(const std::vector<InterfaceState>& interfaces) {
  return std::any_of(interfaces.begin(), interfaces.end(), [](const InterfaceState& s) {
    // All three bits must be set, hence the comparison with the whole mask and not just with zero.
    const unsigned needed = IFF_UP | IFF_RUNNING | IFF_MULTICAST;
    return (s.flags & needed) == needed && (s.flags & IFF_LOOPBACK) == 0 &&
           !s.ipv4Addresses.empty();
  });
}

}  // namespace platform
