/*
 * Checks the device record: its capability test, the two ways of comparing records, copying,
 * archiving and the description. Most cases start from Full() and change one field at a time, so a
 * failing row points at that field. isSameDeviceAs looks at ID, address, port and version, while
 * operator== takes in further fields such as status and capabilities but leaves out the icons.
 * Icons are therefore compared separately wherever a copy or a decoded record has to be complete.
 */
#include "kit/channel/device.h"

#include <cstdio>
#include <functional>

#include <gtest/gtest.h>

namespace {

std::shared_ptr<LYRDevice> Full() {
  auto d = LYRDevice::create("10.0.0.2", 8009);
  d->setDeviceID("id-1");
  d->setFriendlyName("Living Room");
  d->setManufacturer("Maker");
  d->setModelName("Model");
  d->setIcons({LYRImage("http://10.0.0.2/icon.png", 32, 32)});
  d->setCapabilities(5);
  d->setStatus(1);
  d->setStatusText("Idle");
  d->setDeviceVersion("04");
  return d;
}

TEST(DeviceTest, HasCapabilities) {
  auto d = Full();
  struct Case {
    int64_t mask;
    bool has;
  } cases[] = {{1, true}, {3, false}, {0, true}, {5, true}, {4, true}, {8, false}};
  // A mask matches only if all its bits are set. The record has 5, that is 4 + 1, so 3 (2 + 1)
  // fails for want of 2, and 0 asks for nothing and holds.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    EXPECT_EQ(d->hasCapabilities(c.mask), c.has);
  }
}

TEST(DeviceTest, SameDeviceNeedsIdAddressPortAndVersion) {
  struct Case {
    const char* name;
    std::function<void(LYRDevice&)> change_other;
    std::function<void(LYRDevice&, LYRDevice&)> change_both;
    // Missing values are treated differently: two records without an ID are not the same device,
    // while two without a version still can be.
    bool same;
  } cases[] = {
      {"identical", nullptr, nullptr, true},
      {"both without id", nullptr,
       [](LYRDevice& a, LYRDevice& b) { a.setDeviceID(std::nullopt); b.setDeviceID(std::nullopt); },
       false},
      {"both versions nil", nullptr,
       [](LYRDevice& a, LYRDevice& b) {
         a.setDeviceVersion(std::nullopt);
         b.setDeviceVersion(std::nullopt);
       },
       true},
      {"other id", [](LYRDevice& b) { b.setDeviceID("id-2"); }, nullptr, false},
      {"other address", [](LYRDevice& b) { b.setIpAddress("10.0.0.3"); }, nullptr, false},
      {"other port", [](LYRDevice& b) { b.setServicePort(8010); }, nullptr, false},
      {"other version", [](LYRDevice& b) { b.setDeviceVersion("05"); }, nullptr, false},
      {"only one version nil", [](LYRDevice& b) { b.setDeviceVersion(std::nullopt); }, nullptr,
       false},
      {"other name does not matter", [](LYRDevice& b) { b.setFriendlyName("x"); }, nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = Full();
    auto b = Full();
    // Rows give nullptr for a change they do not need, and an empty std::function tests as false.
    if (c.change_other) c.change_other(*b);
    if (c.change_both) c.change_both(*a, *b);
    EXPECT_EQ(a->isSameDeviceAs(*b), c.same);
  }
}

TEST(DeviceTest, EqualityIgnoresOnlyIcons) {
  struct Case {
    const char* name;
    std::function<void(LYRDevice&)> change;
    bool equal;
  } cases[] = {
      {"icons", [](LYRDevice& d) { d.setIcons({}); }, true},
      {"status 0 against -1", [](LYRDevice& d) { d.setStatus(-1); }, false},
      {"manufacturer nil", [](LYRDevice& d) { d.setManufacturer(std::nullopt); }, false},
      {"status text", [](LYRDevice& d) { d.setStatusText("Casting"); }, false},
      {"capabilities", [](LYRDevice& d) { d.setCapabilities(4); }, false},
      {"port", [](LYRDevice& d) { d.setServicePort(1); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = Full();
    auto b = Full();
    c.change(*b);
    EXPECT_EQ(*a == *b, c.equal);
    // Equal records must have equal hashes. Unequal ones may collide, so nothing is asked of them.
    if (c.equal) {
      EXPECT_EQ(a->hash(), b->hash());
    }
  }
}

TEST(DeviceTest, CopiesAreDistinctAndCopyFromKeepsIdentity) {
  auto source = Full();
  auto copy = source->copy();
  EXPECT_NE(copy.get(), source.get());
  EXPECT_EQ(*copy, *source);
  EXPECT_EQ(copy->icons(), source->icons());
  // Changing the copy must leave the source alone, so the two share no status text.
  copy->setStatusText("changed");
  EXPECT_EQ(source->statusText(), "Idle");

  auto held = LYRDevice::create("1.2.3.4", 1);
  LYRDevice* identity = held.get();
  // Overwrites the existing object in place, so whoever holds a pointer to it sees the new values.
  held->copyFrom(*source);
  EXPECT_EQ(held.get(), identity);
  EXPECT_EQ(*held, *source);
  EXPECT_EQ(held->icons(), source->icons());
}

TEST(DeviceTest, ArchiveRoundTrips) {
  auto source = Full();
  // Above 65535, so a port cut to 16 bits would come back as 4464.
  source->setServicePort(70000);
  source->setManufacturer(std::nullopt);
  LYRJSONValue coder;
  source->encodeWithCoder(coder);
  EXPECT_EQ(coder["statusText"], "Idle");
  EXPECT_EQ(coder["service_port"], 70000);
  // An unset field is left out of the archive instead of being written as null.
  EXPECT_FALSE(coder.contains("manufacturer"));
  auto decoded = LYRDevice::createWithCoder(coder);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, *source);
  EXPECT_EQ(decoded->servicePort(), 70000u);
  EXPECT_EQ(decoded->icons(), source->icons());
  // An archive that is not a JSON object gives no device.
  EXPECT_EQ(LYRDevice::createWithCoder(LYRJSONValue::array()), nullptr);
}

TEST(DeviceTest, DescriptionShowsAddressClassNameAndId) {
  auto d = Full();
  char address[32];
  // How %p prints is up to the platform, so the expected text is built with the same conversion.
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(d.get()));
  EXPECT_EQ(d->description(), "<" + std::string(address) + ":LYRDevice> Living Room (id-1)");
}

TEST(DeviceTest, FreshRecordIsEmpty) {
  auto d = LYRDevice::create("10.0.0.9", 8009);
  EXPECT_EQ(d->ipAddress(), "10.0.0.9");
  EXPECT_EQ(d->servicePort(), 8009u);
  EXPECT_EQ(d->deviceID(), std::nullopt);
  EXPECT_EQ(d->capabilities(), 0);
  EXPECT_EQ(d->status(), 0);
  EXPECT_TRUE(d->icons().empty());
}

}  // namespace
