/*
 * Tests the local-network rule on invented interfaces and the snapshot on the real host, where
 * only loopback can be relied on.
 */
#include "platform/network/local_interfaces.h"

#include <gtest/gtest.h>
#include <net/if.h>

namespace platform {
namespace {

TEST(LocalInterfacesTest, LocalNetworkNeedsAnUsableInterfaceWithIPv4) {
  const unsigned usable = IFF_UP | IFF_RUNNING | IFF_MULTICAST;
  struct Case {
    const char* name;
    std::vector<InterfaceState> interfaces;
    bool expected;
  };
  // The failing single-interface rows each differ from the usable one in one respect: the loopback
  // flag, a missing address, or one missing flag bit. The last row shows that bad interfaces do
  // not spoil a good one, wherever it stands in the list.
  const Case cases[] = {
      {"no interfaces", {}, false},
      {"loopback only", {{"lo", usable | IFF_LOOPBACK, {"127.0.0.1"}}}, false},
      {"usable with IPv4", {{"eth0", usable, {"192.168.1.5"}}}, true},
      {"usable without IPv4", {{"eth0", usable, {}}}, false},
      {"down", {{"eth0", IFF_RUNNING | IFF_MULTICAST, {"192.168.1.5"}}}, false},
      {"no carrier", {{"eth0", IFF_UP | IFF_MULTICAST, {"192.168.1.5"}}}, false},
      {"no multicast", {{"tun0", IFF_UP | IFF_RUNNING, {"10.8.0.2"}}}, false},
      {"one good among bad",
       {{"lo", usable | IFF_LOOPBACK, {"127.0.0.1"}},
        {"tun0", IFF_UP | IFF_RUNNING, {"10.8.0.2"}},
        {"wlan0", usable, {"192.168.1.7"}}},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LocalInterfaces::hasLocalNetwork(c.interfaces), c.expected);
  }
}

TEST(LocalInterfacesTest, SnapshotListsLoopbackWithItsAddress) {
  bool sawLoopback = false;
  for (const auto& state : LocalInterfaces::snapshot()) {
    if ((state.flags & IFF_LOOPBACK) == 0) continue;
    sawLoopback = true;
    // Loopback may be down in a fresh namespace, but never carries a
    // non-loopback address.
    for (const auto& address : state.ipv4Addresses) EXPECT_EQ(address.rfind("127.", 0), 0u);
  }
  // Without this the loop would pass on an empty snapshot, which is also what a getifaddrs failure
  // gives.
  EXPECT_TRUE(sawLoopback);
}

}  // namespace
}  // namespace platform
