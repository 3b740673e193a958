#include "app/local_network.h"

#include <gtest/gtest.h>

namespace app {
namespace {

TEST(LocalNetworkTest, NeighbourStaysInsideTheSubnet) {
  struct Row {
    const char* name;
    LocalAddress local;
    std::optional<std::string> neighbour;
  } rows[] = {
      {"next host", {"10.0.0.7", 24}, "10.0.0.8"},
      {"before broadcast", {"192.168.1.254", 24}, "192.168.1.253"},
      // One past the last octet would be ".256": wrap inside the subnet.
      {"broadcast itself", {"192.168.1.255", 24}, "192.168.1.254"},
      {"wide subnet crosses octets", {"10.0.0.255", 16}, "10.0.1.0"},
      {"small subnet", {"192.168.1.2", 30}, "192.168.1.1"},
      {"no room", {"192.168.1.2", 31}, std::nullopt},
      {"not an address", {"fe80::1", 64}, std::nullopt},
      {"garbage", {"1.2.3", 24}, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(NeighbourAddress(row.local), row.neighbour);
  }
}

TEST(LocalNetworkTest, PicksTheFirstJoinedNetwork) {
  std::vector<InterfaceAddress> interfaces = {
      {"lo", true, true, "127.0.0.1", 8},
      {"wlan0", false, false, "192.168.1.5", 24},
      {"eth1", true, false, "169.254.3.4", 16},
      {"eth0", true, false, "10.1.2.3", 16},
      {"eth2", true, false, "10.9.9.9", 24},
  };
  auto picked = PickLocalAddress(interfaces);
  ASSERT_TRUE(picked);
  EXPECT_EQ(picked->address, "10.1.2.3");
  EXPECT_EQ(picked->prefixLength, 16);
  EXPECT_FALSE(PickLocalAddress({interfaces[0], interfaces[1], interfaces[2]}));
}

}  // namespace
}  // namespace app
