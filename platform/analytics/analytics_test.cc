/*
 * Tests the collection gate with its counters, then the encoding on its own: a round trip, the
 * text length limits and damaged input.
 */
#include "platform/analytics/analytics.h"

#include <gtest/gtest.h>

namespace platform::analytics {
namespace {

TEST(AnalyticsTest, CollectsOnlyWhileStartedAndSwitchedOn) {
  Analytics analytics("vantaro");
  EXPECT_FALSE(analytics.logEvent("before_start", 1));
  analytics.setCollectionEnabled(true);
  // Switched on but not yet started still counts as ignored.
  EXPECT_FALSE(analytics.logEvent("before_start", 2));
  analytics.start();
  EXPECT_TRUE(analytics.logEvent("screen_view", 3));
  analytics.setCollectionEnabled(false);
  EXPECT_FALSE(analytics.logEvent("switched_off", 4));
  analytics.setCollectionEnabled(true);
  EXPECT_TRUE(analytics.logEvent("broadcast_start", 5));

  // Of the five events, those at times 3 and 5 pass and the other three are ignored. Ignored
  // events take no sequence number, so the last record carries 2.
  EXPECT_EQ(analytics.collectedRecords(), 2u);
  EXPECT_EQ(analytics.ignoredEvents(), 3u);
  EXPECT_EQ(analytics.collectedBytes() > 0, true);
  EXPECT_EQ(Analytics::Decode(analytics.lastEncoded()),
            (Record{"vantaro", "broadcast_start", 5, 2}));
}

TEST(AnalyticsTest, RecordsRoundTripAndRefuseWhatDoesNotFit) {
  // A negative time and a sequence above 2147483647 would expose a field with the wrong sign or
  // width.
  Record record{"tidelink", "x", -1, 4000000000u};
  auto bytes = Analytics::Encode(record);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(Analytics::Decode(*bytes), record);

  // 64 bytes leave no room for the terminator; 63 just fit.
  EXPECT_FALSE(Analytics::Encode({"p", std::string(64, 'n'), 0, 1}));
  EXPECT_TRUE(Analytics::Encode({"p", std::string(63, 'n'), 0, 1}));
  EXPECT_FALSE(Analytics::Encode({std::string(32, 'p'), "n", 0, 1}));
  Analytics analytics("vantaro");
  analytics.start();
  analytics.setCollectionEnabled(true);
  EXPECT_FALSE(analytics.logEvent(std::string(100, 'n'), 0));
  EXPECT_EQ(analytics.collectedRecords(), 0u);

  // Truncated and garbage input is refused, never read past its end.
  std::vector<uint8_t> cut(bytes->begin(), bytes->end() - 1);
  EXPECT_FALSE(Analytics::Decode(cut));
  EXPECT_FALSE(Analytics::Decode({0xff, 0xff, 0xff}));
  // Empty input must fail too, not give a record of defaults.
  EXPECT_FALSE(Analytics::Decode({}));
}

}  // namespace
}  // namespace platform::analytics
