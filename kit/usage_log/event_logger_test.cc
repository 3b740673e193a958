#include "kit/usage_log/event_logger.h"

#include <gtest/gtest.h>

#include "kit/usage_log/cast_context.h"

namespace {

TEST(EventLoggerTest, HashDeviceIDIsTheLittleEndianHeadOfSha1) {
  struct Case {
    const char* id;
    int64_t hash;
  } cases[] = {
      // SHA-1 of no bytes starts da 39 a3 ee 5e 6b 4b 0d.
      {"", 957977401221134810},
      // SHA-1("abc") starts a9 99 3e 36 47 06 81 6a: the sign bit is clear.
      {"abc", 0x6a81064736'3e99a9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(LYREventLogger::hashDeviceID(c.id), c.hash);
    EXPECT_EQ(LYREventLogger::hashDeviceID(c.id), c.hash) << "stable";
  }
  // A digest whose eighth byte has its top bit set reads as negative:
  // SHA-1("a") = 86 f7 e4 37 fa a5 a7 fc ...
  EXPECT_EQ(LYREventLogger::hashDeviceID("a"), static_cast<int64_t>(0xfca7a5fa37e4f786ULL));
  EXPECT_LT(LYREventLogger::hashDeviceID("a"), 0);
}

TEST(EventLoggerTest, SharedInstancesAreSingle) {
  EXPECT_EQ(&LYREventLogger::sharedInstance(), &LYREventLogger::sharedInstance());
  EXPECT_EQ(&LYRCastContext::sharedInstance(), &LYRCastContext::sharedInstance());
  EXPECT_FALSE(LYRCastContext::sharedInstance().analyticsLoggingEnabled());
  std::string before = LYREventLogger::sharedInstance().pseudonymousID();
  EXPECT_EQ(before.size(), 36u);
  LYRCastContext::sharedInstance().clearAnalyticsLoggingID();
  EXPECT_NE(LYREventLogger::sharedInstance().pseudonymousID(), before);
}

TEST(EventLoggerTest, EveryRecordingMethodReturnsAtOnceWhileTheSwitchIsOff) {
  LYREventLogger& logger = LYREventLogger::sharedInstance();
  auto record_all = [&logger] {
    logger.logDeviceDiscovered(1);
    logger.logFilterConnectingToDevice(1, 2);
    logger.logFilterConnectionFailedToDevice(1, 2, 3);
    logger.logFilterConnectedToDevice(1, 2);
    logger.logFilterRequestedAppAvailabilityForDevice(1, 2);
    logger.logFilterReceivedAppAvailabilityForDevice(1, 2);
    logger.logFilterRequestedStatusForDevice(1, 2);
    logger.logFilterReceivedStatusForDevice(1, 2);
    logger.logFilterFinishedForDevice(1, 2, std::vector<std::string>{"A"}, std::nullopt,
                                      std::vector<std::string>{}, std::nullopt);
    logger.logFilterFailedForDevice(1, 2, 3);
    logger.logDeviceControllerConnecting(1, 2);
    logger.logDeviceControllerConnectionFailedWithError(1, 2, 3);
    logger.logDeviceControllerDisconnectedWithError(1, 2, 0, true);
    logger.logDeviceControllerConnected(1, 2);
    logger.logDeviceControllerLaunchingApplication(1, 2, "A", false);
    logger.logDeviceControllerJoiningApplication(1, 2, "A", true);
    logger.logDeviceControllerApplicationConnectionFailedWithError(1, 2, "A", 20);
    logger.logDeviceControllerApplicationConnected(1, 2, "A");
    logger.logDeviceControllerApplicationDisconnectedWithError(1, 2, "A", 0);
  };
  uint64_t before = logger.recordedEventsForTesting();
  record_all();
  EXPECT_EQ(logger.recordedEventsForTesting(), before);
  // The same calls do get past the switch once it is on: the check above is
  // not vacuous.
  LYRCastContext::sharedInstance().setAnalyticsLoggingEnabled(true);
  record_all();
  LYRCastContext::sharedInstance().setAnalyticsLoggingEnabled(false);
  EXPECT_EQ(logger.recordedEventsForTesting(), before + 19);
}

}  // namespace
