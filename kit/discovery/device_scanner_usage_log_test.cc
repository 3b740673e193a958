// The scanner's usage events as the shared event logger records them, with
// the switch on, for a receiver discovered through scripted DNS-SD. Each case
// runs in a process of its own, whose shared instance keeps its files and
// settings in a fresh folder.

#include <gtest/gtest.h>

#include "kit/channel/testing/virtual_time.h"
#include "kit/discovery/device_scanner.h"
#include "kit/discovery/testing/fake_dns_sd.h"
#include "kit/discovery/testing/scripted_discovery.h"
#include "kit/usage_log/cast_context.h"
#include "kit/usage_log/event_logger.h"
#include "kit/usage_log/testing/usage_log_testing.h"

namespace {

using usage_log_testing::Recorded;
using PrivateFolders = usage_log_testing::SharedLoggerFolders;

class DiscoveryEventsTest : public VirtualTimeTest {
 public:
  // As a member it is constructed before SetUp runs and destroyed after TearDown returns, so it is
  // in place when SetUp first asks for the shared logger and remains until the switch is off
  // again.
  PrivateFolders folders_;
  void SetUp() override {
    VirtualTimeTest::SetUp();
    LYREventLogger::sharedInstance();
    LYRCastContext::sharedInstance().setAnalyticsLoggingEnabled(true);
  }
  void TearDown() override {
    // Undoes SetUp in reverse: the switch goes off while the virtual time fixture is still up.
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
  // The scripted reachability is set before the scan starts, so the scanner starts with a local
  // network already reported.
  target->setFlags(kLocalNetworkFlags);
  scanner->startScan();
  advance(0);
  std::vector<uint8_t> txt;
  for (std::string entry : {"id=r1", "ve=05", "fn=Room", "md=Stick", "ca=5", "st=1", "rs=Idle"}) {
    // A TXT record on the wire is a run of strings, each led by one length byte, so "id=r1"
    // becomes 5 followed by its five characters. The cast is lossless because these entries are
    // far shorter than 256 bytes.
    txt.push_back(static_cast<uint8_t>(entry.size()));
    txt.insert(txt.end(), entry.begin(), entry.end());
  }
  // Scripted ahead of appear, so the answer is ready when the new instance gets resolved.
  dns_sd->setResolution("Room", {{platform::ServiceAddress::Family::kIPv4, "10.0.0.2", 8009}},
                        8009, txt);
  dns_sd->appear("Room", 1);
  advance(0);
  scanner.reset();

  auto events = Recorded();
  // An ASSERT rather than an EXPECT, since the lines below index the first element and must not
  // run on an empty list.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, 1);
  const auto& event = events[0].second;
  // The event carries the hash of the id from the TXT entry, not the plain "r1".
  EXPECT_EQ(event.receiver_device_id(), LYREventLogger::hashDeviceID("r1"));
  EXPECT_EQ(event.sender_id(), LYREventLogger::sharedInstance().pseudonymousID());
  EXPECT_EQ(event.discovered_device().protocol_type(), usage_log::DiscoveryProtocolType_Mdns);
  EXPECT_FALSE(event.has_session_id());
}

}  // namespace
