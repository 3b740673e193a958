/*
 * Feeds small hand-written files to the reader, then queries the real machine once.
 */
#include "platform/foundation/device_info.h"

#include <fstream>

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(DeviceInfoTest, ReadsOsReleaseAndProductName) {
  std::string dir = ::testing::TempDir();
  // PRETTY_NAME comes before NAME, so a match on part of the key would give the wrong name.
  std::ofstream(dir + "/os-release-test")
      << "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
         "VERSION_ID=\"12\"\nID=debian\n";
  std::ofstream(dir + "/product-name-test") << "Standard PC\n";
  DeviceInfo info = DeviceInfo::Read(dir + "/os-release-test", dir + "/product-name-test");
  EXPECT_EQ(info.systemName, "Debian GNU/Linux");
  EXPECT_EQ(info.systemVersion, "12");
  EXPECT_EQ(info.model, "Standard PC");

  std::ofstream(dir + "/os-release-test2") << "NAME=Arch\n";
  // The second file lacks VERSION_ID and the product file is absent, so two fields must stay
  // empty.
  DeviceInfo partial = DeviceInfo::Read(dir + "/os-release-test2", dir + "/missing");
  EXPECT_EQ(partial.systemName, "Arch");
  EXPECT_EQ(partial.systemVersion, std::nullopt);
  EXPECT_EQ(partial.model, std::nullopt);
  EXPECT_TRUE(DeviceInfo::Current().systemName.has_value());
}

}  // namespace
}  // namespace platform
