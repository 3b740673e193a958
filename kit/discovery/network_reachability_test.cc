/*
 * Checks how a reachability monitor turns network flags and the Wi-Fi BSSID into delegate reports.
 * The fixture gives its tests a monitor over a scripted target and a scripted Wi-Fi, and a
 * recording delegate collects what arrives. Tests set flags, start monitoring and call advance(0)
 * to let the queued first read run; later flag changes report straight from setFlags(). Three
 * tests do without the fixture: the flag table, creation without a target, and a monitor on the
 * real host.
 */
#include "kit/discovery/network_reachability.h"

#include <gtest/gtest.h>

#include <cctype>

#include "kit/base/assertion.h"
#include "kit/channel/testing/virtual_time.h"
#include "kit/discovery/testing/scripted_discovery.h"

namespace {

using platform::kReachabilityConnectionRequired;
using platform::kReachabilityIsDirect;
using platform::kReachabilityIsWWAN;
using platform::kReachabilityReachable;

struct Report {
  // The tests see 1 for a reachable direct network, 2 when the WWAN flag is added and 0 for the
  // other combinations tried; -1 is currentStatus() after a stop.
  int64_t status;
  bool networkDidChange;
  bool operator==(const Report&) const = default;
};

class RecordingDelegate : public LYRNetworkReachabilityDelegate {
 public:
  void networkReachabilityStatusDidChange(int64_t status, bool networkDidChange) override {
    reports.push_back({status, networkDidChange});
  }
  std::vector<Report> reports;
};

class NetworkReachabilityTest : public VirtualTimeTest {
 protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    reachability_ = LYRNetworkReachability::create(target_, wifi_);
    reachability_->setDelegate(delegate_);
  }
  std::shared_ptr<ScriptedReachabilityTarget> target_ =
      std::make_shared<ScriptedReachabilityTarget>();
  std::shared_ptr<ScriptedWifi> wifi_ = std::make_shared<ScriptedWifi>();
  std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
  std::shared_ptr<LYRNetworkReachability> reachability_;
};

TEST(NetworkReachabilityFlagsTest, StatusTable) {
  struct Case {
    const char* name;
    uint32_t flags;
    int64_t status;
  };
  // Reachable and direct must both be set for a non-zero status, and connection required cancels
  // them: row two adds that one bit to row one and drops from 1 to 0.
  const Case cases[] = {
      {"reachable and direct", kReachabilityReachable | kReachabilityIsDirect, 1},
      {"plus connection required",
       kReachabilityReachable | kReachabilityIsDirect | kReachabilityConnectionRequired, 0},
      {"plus WWAN", kReachabilityReachable | kReachabilityIsDirect | kReachabilityIsWWAN, 2},
      {"reachable alone", kReachabilityReachable, 0},
      {"direct alone", kReachabilityIsDirect, 0},
      {"nothing", 0, 0},
      {"other bits ignored", kReachabilityReachable | kReachabilityIsDirect | 0x1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LYRNetworkReachability::localWiFiStatusForFlags(c.flags), c.status);
  }
}

TEST_F(NetworkReachabilityTest, FirstReportComesLaterNotFromInsideStart) {
  target_->setFlags(kLocalNetworkFlags);
  EXPECT_TRUE(reachability_->startMonitoring());
  // An empty list here proves that startMonitoring() only queues the first read; advance(0) then
  // runs it.
  EXPECT_TRUE(delegate_->reports.empty());
  advance(0);
  // The flag is false because the scripted Wi-Fi has no BSSID to read unless a test sets one.
  EXPECT_EQ(delegate_->reports, (std::vector<Report>{{1, false}}));
  EXPECT_EQ(reachability_->currentStatus(), 1);
}

TEST_F(NetworkReachabilityTest, StartingTwiceSchedulesOnceAndStoppingTwiceIsHarmless) {
  EXPECT_TRUE(reachability_->startMonitoring());
  EXPECT_TRUE(reachability_->startMonitoring());
  // The second start returns true as well but must not register with the target again, or one stop
  // would leave a registration behind.
  EXPECT_EQ(target_->schedules, 1);
  reachability_->stopMonitoring();
  reachability_->stopMonitoring();
  EXPECT_EQ(target_->unschedules, 1);
  EXPECT_EQ(reachability_->currentStatus(), -1);
}

TEST_F(NetworkReachabilityTest, StopRightAfterStartGivesNoReport) {
  target_->setFlags(kLocalNetworkFlags);
  reachability_->startMonitoring();
  reachability_->stopMonitoring();
  advance(0);
  EXPECT_TRUE(delegate_->reports.empty());
}

TEST_F(NetworkReachabilityTest, ChangesOfStatusAndBaseStation) {
  wifi_->bssid = "aa:bb:cc:00:00:01";
  target_->setFlags(kLocalNetworkFlags);
  reachability_->startMonitoring();
  advance(0);
  // The first report after a start: a BSSID that can be read is a change.
  EXPECT_EQ(delegate_->reports, (std::vector<Report>{{1, true}}));
  wifi_->bssid = "aa:bb:cc:00:00:02";
  // Same flags, new BSSID: the status stays 1, yet a report goes out because the base station
  // changed.
  reachability_->updateStatusFromFlags(kLocalNetworkFlags);
  // Status 1 to 0 and back to 1 gives two reports with false: the BSSID is still the one ending in
  // 02, so only the status moved.
  target_->setFlags(0);
  target_->setFlags(kLocalNetworkFlags);
  reachability_->updateStatusFromFlags(kLocalNetworkFlags);  // nothing new
  EXPECT_EQ(delegate_->reports,
            (std::vector<Report>{{1, true}, {1, true}, {0, false}, {1, false}}));
}

TEST_F(NetworkReachabilityTest, ARoamThatLeavesTheFlagsAsTheyWereIsReported) {
  wifi_->bssid = "aa:bb:cc:00:00:01";
  target_->setFlags(kLocalNetworkFlags);
  reachability_->startMonitoring();
  advance(0);
  // The target passes on even unchanged flags. Here the monitor finds both status and BSSID as
  // they were and stays silent.
  target_->setFlags(kLocalNetworkFlags);  // a network event, nothing new
  wifi_->bssid = "aa:bb:cc:00:00:02";
  target_->setFlags(kLocalNetworkFlags);  // the roam
  EXPECT_EQ(delegate_->reports, (std::vector<Report>{{1, true}, {1, true}}));
}

TEST_F(NetworkReachabilityTest, WithoutWifiTheNetworkNeverChanges) {
  target_->setFlags(kLocalNetworkFlags);
  reachability_->startMonitoring();
  advance(0);
  target_->setFlags(0);
  EXPECT_EQ(delegate_->reports, (std::vector<Report>{{1, false}, {0, false}}));
  EXPECT_FALSE(reachability_->currentWiFiBSSID());
}

TEST_F(NetworkReachabilityTest, UnschedulesFromTheLoopItWasScheduledOn) {
  reachability_->startMonitoring();
  EXPECT_EQ(target_->scheduledLoop(), &loop());
  reachability_->stopMonitoring();
  EXPECT_FALSE(target_->scheduled());
}

TEST_F(NetworkReachabilityTest, DestructionStopsAndAPendingReadReachesNobody) {
  target_->setFlags(kLocalNetworkFlags);
  reachability_->startMonitoring();
  // Drops the last reference while the first read is queued: the destructor must unschedule, and
  // the queued read must not touch the destroyed monitor.
  reachability_.reset();
  EXPECT_FALSE(target_->scheduled());
  advance(0);
  EXPECT_TRUE(delegate_->reports.empty());
}

TEST_F(NetworkReachabilityTest, ADelegateMayStopMonitoringInsideItsReport) {
  class Stopper : public LYRNetworkReachabilityDelegate {
   public:
    void networkReachabilityStatusDidChange(int64_t, bool) override {
      ++calls;
      // The locked pointer holds the monitor for the length of the call; the weak member keeps the
      // delegate from owning it beyond that.
      if (auto r = reachability.lock()) r->stopMonitoring();
    }
    std::weak_ptr<LYRNetworkReachability> reachability;
    int calls = 0;
  };
  auto stopper = std::make_shared<Stopper>();
  stopper->reachability = reachability_;
  reachability_->setDelegate(stopper);
  target_->setFlags(kLocalNetworkFlags);
  reachability_->startMonitoring();
  advance(0);
  target_->setFlags(0);
  // The first report stopped monitoring, so the later change to 0 reached nobody; otherwise the
  // count would be 2.
  EXPECT_EQ(stopper->calls, 1);
  EXPECT_FALSE(reachability_->isMonitoring());
}

TEST(NetworkReachabilityCreateTest, NoTargetIsAnInternalFailure) {
  try {
    LYRNetworkReachability::create(nullptr, nullptr);
    FAIL();
  } catch (const LYRAssertionError& error) {
    EXPECT_STREQ(error.what(), "couldn't create reachability monitor");
  }
}

TEST(NetworkReachabilityHostTest, TheProductionMonitorReadsTheHostsWifiIdentity) {
  // Whatever this host is: wired (no BSSID) or on Wi-Fi (a base station's
  // MAC address).
  auto reachability = LYRNetworkReachability::create();
  const std::optional<std::string> bssid = reachability->currentWiFiBSSID();
  if (bssid) {
    // "aa:bb:cc:dd:ee:ff"
    ASSERT_EQ(bssid->size(), 17u) << *bssid;
    // Six hex pairs and five colons make 17 characters; counted from 0 the colons sit at 2, 5, 8,
    // 11 and 14, where i % 3 is 2. The cast is needed because isxdigit() is undefined for negative
    // char values.
    for (size_t i = 0; i < bssid->size(); ++i) {
      const char c = (*bssid)[i];
      EXPECT_TRUE(i % 3 == 2 ? c == ':' : std::isxdigit(static_cast<unsigned char>(c))) << *bssid;
    }
  }
  EXPECT_TRUE(reachability->startMonitoring());
  reachability->stopMonitoring();
}

}  // namespace
