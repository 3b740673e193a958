/*
 * Tests the start-up defaults, the country check, the device names and the description for the
 * support mail. The start-up tests share a fixture with a temporary settings home and read the
 * store back under literal key names, so a key renamed in the settings constants makes them fail.
 * The others run the static helpers over tables of rows, and build a delegate with stub functions
 * to check that its member functions ask them.
 */
#include "app/app_delegate.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "app/testing/fakes.h"
#include "platform/analytics/analytics.h"
#include "platform/foundation/user_defaults.h"

namespace app {
namespace {

using app::testing::TempConfigHome;

// GoogleTest builds a new fixture for each test, so each has its own settings home and an
// Analytics object that has not been started.
class AppDelegateTest : public ::testing::Test {
 protected:
  // The suite name is spelled out instead of taken from settings::kSharedSuite, so these tests
  // also pin the name: if the constant changed, they would look in a different store from the
  // delegate's.
  std::unique_ptr<platform::UserDefaults> store() {
    return platform::UserDefaults::Open("group.beamtide");
  }
  // Declared before analytics_, so it is set up first and torn down last.
  TempConfigHome home_;
  platform::analytics::Analytics analytics_{"vantaro"};
};

TEST_F(AppDelegateTest, AFreshInstallGetsEveryDefaultAndNoReceiver) {
  // With {} the constructor's defaults are in place, though start-up asks none of them.
  AppDelegate delegate(analytics_, {});
  EXPECT_TRUE(delegate.didFinishLaunching());
  auto s = store();
  EXPECT_TRUE(s->boolForKey("audio"));
  EXPECT_EQ(s->integerForKey("resolution"), 720);
  EXPECT_EQ(s->integerForKey("framerate"), 15);
  EXPECT_EQ(s->stringForKey("filter"), "linear");
  EXPECT_EQ(s->integerForKey("delay"), 25);
  EXPECT_TRUE(s->boolForKey("analyticsEnabled"));
  EXPECT_TRUE(s->boolForKey("firstRunDone13"));
  EXPECT_TRUE(s->boolForKey("firstRunDone18"));
  // objectForKey tells a missing key from one holding false or an empty value. Start-up must write
  // neither of these two.
  EXPECT_FALSE(s->objectForKey("deviceID"));
  EXPECT_FALSE(s->objectForKey("friendlyName"));
  EXPECT_TRUE(analytics_.started());
  EXPECT_TRUE(analytics_.collectionEnabled());
  // The one record is the app_open event, logged after collection was switched on.
  EXPECT_EQ(analytics_.collectedRecords(), 1u);
}

TEST_F(AppDelegateTest, LaterLaunchesKeepWhatThePersonChose) {
  // Plays the first launch: it sets both markers, so the launch below has to leave the two changed
  // values alone.
  AppDelegate::setUserDefaults();
  // The handle lives only for this statement. The test relies on the value being there for the
  // next handle without a call to synchronize().
  store()->setInteger("framerate", 60);
  store()->setBool("analyticsEnabled", false);
  AppDelegate delegate(analytics_, {});
  delegate.didFinishLaunching();
  EXPECT_EQ(store()->integerForKey("framerate"), 60);
  EXPECT_FALSE(analytics_.collectionEnabled());
  // app_open is logged here too, but with collection off it leaves no record.
  EXPECT_EQ(analytics_.collectedRecords(), 0u);
}

// The store starts with the first marker only, so the analytics block must run and the stream
// block must not.
TEST_F(AppDelegateTest, TheAnalyticsDefaultComesOnceEvenForOlderInstalls) {
  store()->setBool("firstRunDone13", true);
  store()->setInteger("resolution", 1080);
  AppDelegate::setUserDefaults();
  EXPECT_TRUE(store()->boolForKey("analyticsEnabled"));
  EXPECT_EQ(store()->integerForKey("resolution"), 1080);
  // No audio value was ever put in this store, so its absence shows that the stream block was
  // skipped as a whole.
  EXPECT_FALSE(store()->objectForKey("audio"));
}

// A store someone broke by hand is kept aside, and the defaults still land.
TEST_F(AppDelegateTest, AMalformedStoreIsKeptAsideAndTheDefaultsWritten) {
  // An ofstream creates a missing file but not a missing folder, so the folder has to be there
  // first.
  std::filesystem::create_directories(home_.root() + "/beamtide");
  // The temporary stream closes at the end of the statement, so the text is in the file before
  // setUserDefaults opens it.
  std::ofstream(home_.sharedStorePath()) << "{ not json";
  AppDelegate::setUserDefaults();
  EXPECT_EQ(store()->integerForKey("resolution"), 720);
  EXPECT_TRUE(std::filesystem::exists(home_.sharedStorePath() + ".malformed"));
}

// The last two rows pin the edge cases: an absent country and a code in the wrong case both give
// false.
TEST(AppDelegateLocaleTest, EEACountries) {
  struct Row {
    const char* name;
    std::optional<std::string> country;
    bool eea;
  } rows[] = {{"Switzerland", "CH", true}, {"Britain", "GB", true}, {"Germany", "DE", true},
              {"States", "US", false},     {"no country", std::nullopt, false},
              {"lower case", "de", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(AppDelegate::IsEEACountry(row.country), row.eea);
  }
}

// Covers identifiers that share a name, such as "iPhone3,1" and "iPhone3,3", and inputs that must
// fall back to the generic name: another architecture, an identifier without its second number,
// and an empty string.
TEST(AppDelegateDeviceNameTest, MachineIdentifiersBecomeNames) {
  struct Row {
    const char* machine;
    const char* name;
  } rows[] = {{"i386", "32-bit Simulator"},   {"x86_64", "64-bit Simulator"},
              {"iPhone3,1", "iPhone 4"},      {"iPhone3,3", "iPhone 4"},
              {"iPhone12,8", "iPhone SE 2G"}, {"iPad13,16", "iPad Air 5G"},
              {"iPad13,17", "iPad Air 5G"},   {"iPhone16,2", "iPhone 15 Pro Max"},
              {"iPod9,1", "iPod Touch 7G"},   {"iPhone1,1", "iPhone"},
              {"iPad1,1", "iPad"},            {"iPad1,2", "iPad 3G"},
              {"aarch64", "ThinkPad X13s"},   {"iPhone3", "ThinkPad X13s"},
              {"", "ThinkPad X13s"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.machine);
    EXPECT_EQ(AppDelegate::DeviceNameFor(row.machine, "ThinkPad X13s"), row.name);
  }
  platform::analytics::Analytics analytics("vantaro");
  // The null entries are filled by the constructor. "riscv64" is in no table row, so the expected
  // name can only come from the genericModel stub.
  AppDelegate delegate(analytics, {nullptr, [] { return "riscv64"; }, [] { return "Board"; }, nullptr});
  EXPECT_EQ(delegate.deviceName(), "Board");
}

// The table's identifiers: phones, pads and players of the three families
// between their first and last models, each once, matched exactly.
TEST(AppDelegateDeviceNameTest, TheTableCoversTheThreeFamiliesOnce) {
  // `first` and `last` are the {major, minor} limits of what the table may hold. A newer model in
  // the table needs `last` and `lastName` moved with it: "iPhone17,1" would fail against {16, 2}.
  struct Family {
    std::string prefix;
    std::pair<int, int> first, last;
    const char* firstName;
    const char* lastName;
    int count = 0;
  } families[] = {{"iPhone", {1, 1}, {16, 2}, "iPhone", "iPhone 15 Pro Max"},
                  {"iPad", {1, 1}, {14, 2}, "iPad", "iPad Mini 6G"},
                  {"iPod", {1, 1}, {9, 1}, "iPod Touch", "iPod Touch 7G"}};
  std::set<std::string_view> seen;
  for (const auto& [identifier, name] : AppDelegate::DeviceNameTable()) {
    SCOPED_TRACE(std::string(identifier));
    EXPECT_TRUE(seen.insert(identifier).second) << "listed twice";
    EXPECT_FALSE(name.empty());
    Family* family = nullptr;
    for (Family& f : families) {
      // The size is tested before the character after the prefix is read, so the index stays
      // inside the view. The digit test rejects a longer word that merely begins with a family's
      // name.
      if (identifier.starts_with(f.prefix) && identifier.size() > f.prefix.size() &&
          std::isdigit(static_cast<unsigned char>(identifier[f.prefix.size()]))) {
        family = &f;
      }
    }
    // An assertion that ends the test, because the lines below dereference the pointer.
    ASSERT_NE(family, nullptr);
    int major = 0, minor = 0;
    // Copied into a string because sscanf needs a terminating null, which a string_view does not
    // promise. "iPad13,16" leaves "13,16", read as major 13 and minor 16.
    std::string rest(identifier.substr(family->prefix.size()));
    ASSERT_EQ(std::sscanf(rest.c_str(), "%d,%d", &major, &minor), 2);
    // Pairs compare as numbers, major first: {8, 12} is below {11, 1}, while as text "8,12" would
    // sort after "11,1".
    EXPECT_GE(std::make_pair(major, minor), family->first);
    EXPECT_LE(std::make_pair(major, minor), family->last);
    ++family->count;
  }
  for (const Family& f : families) {
    SCOPED_TRACE(f.prefix);
    // A family without a single row would pass the loop above unnoticed.
    EXPECT_GT(f.count, 0);
    // Turns the limits back into identifiers, {16, 2} into "iPhone16,2", so that both ends must
    // really be in the table under the expected names.
    auto id = [&](std::pair<int, int> v) {
      return f.prefix + std::to_string(v.first) + "," + std::to_string(v.second);
    };
    EXPECT_EQ(AppDelegate::DeviceNameFor(id(f.first), "generic"), f.firstName);
    EXPECT_EQ(AppDelegate::DeviceNameFor(id(f.last), "generic"), f.lastName);
  }
}

// The support mail names this computer, not a phone model.
TEST(AppDelegateSystemTest, SystemDescriptions) {
  // `info` is filled by position: system name, version, model. The "no version" row has an empty
  // model instead of an absent one, and both must leave out the " on " part.
  struct Row {
    const char* name;
    platform::DeviceInfo info;
    const char* machine;
    const char* description;
  } rows[] = {
      {"everything", {"Debian GNU/Linux", "12", "ThinkPad X13s"}, "aarch64",
       "Debian GNU/Linux 12, aarch64 on ThinkPad X13s"},
      {"no model", {"Debian GNU/Linux", "12", std::nullopt}, "x86_64", "Debian GNU/Linux 12, x86_64"},
      {"no version", {"Arch Linux", std::nullopt, ""}, "x86_64", "Arch Linux, x86_64"},
      {"nothing known", {}, "", "Linux, unknown architecture"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(AppDelegate::SystemDescription(row.info, row.machine), row.description);
  }
  platform::analytics::Analytics analytics("vantaro");
  // Only the machine and deviceInfo stubs matter to systemDescription(). The model is left absent,
  // so the text ends with the architecture.
  AppDelegate delegate(analytics, {nullptr, [] { return "x86_64"; }, nullptr, [] {
                                     return platform::DeviceInfo{"Debian GNU/Linux", "12", {}};
                                   }});
  EXPECT_EQ(delegate.systemDescription(), "Debian GNU/Linux 12, x86_64");
}

}  // namespace
}  // namespace app
