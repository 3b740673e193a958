// The device manager's usage events as the shared event logger records them,
// with the switch on, over a scripted receiver connection. Each case runs in
// a process of its own, whose shared instance keeps its files and settings in
// a fresh folder.

#include <gtest/gtest.h>

#include "kit/channel/testing/device_manager_test_fixture.h"
#include "kit/usage_log/cast_context.h"
#include "kit/usage_log/event_logger.h"
#include "kit/usage_log/testing/usage_log_testing.h"

namespace {

using usage_log_testing::Actions;
using usage_log_testing::Recorded;
using PrivateFolders = usage_log_testing::SharedLoggerFolders;

class ConnectionEventsTest : public device_manager_testing::DeviceManagerTest {
 public:
  PrivateFolders folders_;
  void SetUp() override {
    LYREventLogger::sharedInstance();  // empties the folder before anything is recorded
    LYRCastContext::sharedInstance().setAnalyticsLoggingEnabled(true);
    DeviceManagerTest::SetUp();
  }
  void TearDown() override {
    DeviceManagerTest::TearDown();
    LYRCastContext::sharedInstance().setAnalyticsLoggingEnabled(false);
  }
};

TEST_F(ConnectionEventsTest, AConnectionWithAnApplicationRecordsEachStep) {
  manager_->setShouldLogEvents(true);
  connectWithApplication();
  manager_->disconnect();
  advance(5);
  auto events = Recorded();
  std::vector<int> actions = Actions(events);
  // Connecting, connected, joining, application connected; then the
  // application and the receiver connection end.
  ASSERT_GE(actions.size(), 4u);
  EXPECT_EQ(std::vector<int>(actions.begin(), actions.begin() + 4),
            (std::vector<int>{30, 32, 40, 42}));
  const int64_t hashed = LYREventLogger::hashDeviceID("receiver-id-1");
  for (const auto& [action, event] : events) {
    SCOPED_TRACE(action);
    EXPECT_EQ(event.receiver_device_id(), hashed);
    EXPECT_TRUE(event.has_session_id());
    EXPECT_FALSE(event.has_sender_id());
  }
  EXPECT_EQ(events[2].second.device_controller().launch_application_request().launch_type(),
            usage_log::LaunchType_Join);
  EXPECT_EQ(events[2].second.device_controller().launch_application_request().application_id(),
            LYREventLogger::encodeApplicationID(device_manager_testing::kAppID));
  // The disconnect is recorded as explicit when asked for, and once more,
  // not explicit, when the connection has ended.
  std::vector<usage_log::DeviceDisconnectReason> reasons;
  for (const auto& [action, event] : events) {
    if (action == 31) reasons.push_back(event.device_controller().disconnect_reason());
  }
  EXPECT_EQ(reasons, (std::vector<usage_log::DeviceDisconnectReason>{
                         usage_log::DeviceDisconnectReason_StatusExplicitDisconnect,
                         usage_log::DeviceDisconnectReason_StatusImplicitDisconnect}))
      << ::testing::PrintToString(actions);
}

TEST_F(ConnectionEventsTest, AManagerThatShouldNotLogRecordsNothing) {
  manager_->setShouldLogEvents(false);
  connectFully();
  EXPECT_TRUE(Recorded().empty());
}

}  // namespace
