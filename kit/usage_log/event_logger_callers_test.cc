// The shared event logger as the kit's own callers drive it, with the switch
// on: a scripted receiver connection through the device manager and a
// receiver discovered by the scanner. Each case runs in a process of its
// own, whose shared instance keeps its files and settings in a fresh folder.

#include <gtest/gtest.h>

#include "kit/channel/device_manager_test_fixture.h"
#include "kit/discovery/device_scanner.h"
#include "kit/discovery/testing/fake_dns_sd.h"
#include "kit/discovery/testing/scripted_discovery.h"
#include "kit/usage_log/cast_context.h"
#include "kit/usage_log/event_logger.h"
#include "kit/usage_log/testing/usage_log_testing.h"
#include "kit/usage_log/vellmark_logger.h"

namespace {

// Points the cache and settings folders at a fresh folder; before the
// shared instance exists, whose creation empties its folder.
class PrivateFolders {
 public:
  PrivateFolders() {
    setenv("XDG_CACHE_HOME", (folder_.path() + "/cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (folder_.path() + "/config").c_str(), 1);
  }

 private:
  usage_log_testing::TempFolder folder_;
};

// The actions and events the shared logger has written so far.
std::vector<std::pair<int, usage_log::LyraSdkEvent>> Recorded() {
  auto& vellmark = *LYREventLogger::sharedInstance().vellmarkLogger();
  vellmark.drainForTesting();
  std::vector<std::pair<int, usage_log::LyraSdkEvent>> out;
  for (const auto& file : usage_log_testing::FilesIn(vellmark.logDirectory() + "/67")) {
    for (const auto& record : usage_log_testing::RecordsIn(file)) {
      usage_log::LyraSdkEvent event;
      EXPECT_TRUE(event.ParseFromString(record.source_extension()));
      out.emplace_back(record.event_code(), event);
    }
  }
  return out;
}

std::vector<int> Actions(const std::vector<std::pair<int, usage_log::LyraSdkEvent>>& events) {
  std::vector<int> out;
  for (const auto& [action, event] : events) out.push_back(action);
  return out;
}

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

class DiscoveryEventsTest : public VirtualTimeTest {
 public:
  PrivateFolders folders_;
  void SetUp() override {
    VirtualTimeTest::SetUp();
    LYREventLogger::sharedInstance();
    LYRCastContext::sharedInstance().setAnalyticsLoggingEnabled(true);
  }
  void TearDown() override {
    LYRCastContext::sharedInstance().setAnalyticsLoggingEnabled(false);
    VirtualTimeTest::TearDown();
  }
};

TEST_F(DiscoveryEventsTest, AReceiverComingOnlineIsRecordedWithTheSenderID) {
  auto dns_sd = FakeDnsSd::create(loop());
  auto target = std::make_shared<ScriptedReachabilityTarget>();
  LYRDeviceScanner::Environment environment;
  environment.dnsSd = dns_sd;
  environment.reachability =
      LYRNetworkReachability::create(target, std::make_shared<ScriptedWifi>());
  environment.filterFactory = [](std::weak_ptr<LYRDeviceFilterDelegate> delegate) {
    return std::make_shared<ScriptedFilter>(std::move(delegate));
  };
  environment.timeSource = std::make_shared<LYRRunLoopTimeSource>(loop());
  auto scanner = LYRDeviceScanner::create(environment);
  target->setFlags(kLocalNetworkFlags);
  scanner->startScan();
  advance(0);
  std::vector<uint8_t> txt;
  for (std::string entry : {"id=r1", "ve=05", "fn=Room", "md=Stick", "ca=5", "st=1", "rs=Idle"}) {
    txt.push_back(static_cast<uint8_t>(entry.size()));
    txt.insert(txt.end(), entry.begin(), entry.end());
  }
  dns_sd->setResolution("Room", {{platform::ServiceAddress::Family::kIPv4, "10.0.0.2", 8009}},
                        8009, txt);
  dns_sd->appear("Room", 1);
  advance(0);
  scanner.reset();

  auto events = Recorded();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, 1);
  const auto& event = events[0].second;
  EXPECT_EQ(event.receiver_device_id(), LYREventLogger::hashDeviceID("r1"));
  EXPECT_EQ(event.sender_id(), LYREventLogger::sharedInstance().pseudonymousID());
  EXPECT_EQ(event.discovered_device().protocol_type(), usage_log::DiscoveryProtocolType_Mdns);
  EXPECT_FALSE(event.has_session_id());
}

}  // namespace
