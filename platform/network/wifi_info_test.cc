#include "platform/network/wifi_info.h"

#include <gtest/gtest.h>

#include "platform/network/local_interfaces.h"

namespace platform {
namespace {

TEST(WifiInfoTest, WiredInterfacesAreNotWireless) {
  WirelessExtensionsWifiInfo info;
  const auto wireless = info.supportedInterfaces();
  // Loopback never answers the wireless ioctls; nor does a name that does
  // not exist or one too long for the kernel.
  for (const auto& name : wireless) EXPECT_NE(name, "lo");
  EXPECT_EQ(info.currentNetworkInfo("lo"), std::nullopt);
  EXPECT_EQ(info.currentNetworkInfo("no-such-if0"), std::nullopt);
  EXPECT_EQ(info.currentNetworkInfo(std::string(64, 'x')), std::nullopt);
  EXPECT_EQ(info.currentNetworkInfo(""), std::nullopt);
}

}  // namespace
}  // namespace platform
