// The legacy filter against the stand-in receiver over loopback: a real
// device manager, TLS and device authentication, and the receiver's status
// and availability answers. The status-text rules are a table of their own.
#include "kit/discovery/device_filter.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/runloop/testing/run_until.h"
#include "tests/receiver/receiver_harness.h"

namespace {

using beamtide::testing::ReceiverHarness;
using beamtide::testing::ReceiverOptions;

// Turns each report into a short string, so a test can compare a whole sequence of outcomes at
// once, and keeps the device to check its identity.
class RecordingFilterDelegate : public LYRDeviceFilterDelegate {
 public:
  void filteringFinishedForDevice(const std::shared_ptr<LYRDevice>& device, bool result,
                                  bool deviceChanged) override {
    reports.push_back(std::string("finished ") + (result ? "matched" : "unmatched") +
                      (deviceChanged ? " changed" : " unchanged"));
    devices.push_back(device);
    // Called last, when the report is already recorded, so the callback may start another run or
    // drop the filter.
    if (onReport) onReport();
  }
  void filteringFailedForDevice(const std::shared_ptr<LYRDevice>& device,
                                const std::shared_ptr<LYRError>& error) override {
    // A missing error is recorded as -1 instead of being dereferenced.
    reports.push_back("failed " + std::to_string(error ? error->code() : -1));
    devices.push_back(device);
    if (onReport) onReport();
  }
  std::function<void()> onReport;
  std::vector<std::string> reports;
  std::vector<std::shared_ptr<LYRDevice>> devices;
};

TEST(DeviceFilterStatusTextTest, Table) {
  auto device = LYRDevice::create("10.0.0.2", 8009);
  device->setModelName("Puck");
  auto app = [](const char* id, const char* name) {
    return LYRApplicationMetadata(std::string(id), std::string(name), std::nullopt, std::nullopt,
                                  std::nullopt);
  };
  struct Case {
    const char* name;
    std::optional<LYRApplicationMetadata> running;
    std::optional<std::string> appStatus;
    std::optional<std::string> expected;
  };
  // The first three rows must give the model name even where a status text is present. The last
  // three show the fallback: a non-empty status text wins, and an empty or absent one gives way to
  // the application's name.
  const Case cases[] = {
      {"nothing runs", std::nullopt, std::string("ignored"), std::string("Puck")},
      {"idle screen", app("E8C28D3C", "Idle Screen"), std::string("Idle"), std::string("Puck")},
      {"null application", app("00000000-0000-0000-0000-000000000000", "None"), std::nullopt,
       std::string("Puck")},
      {"status text", app("0F5096E8", "Mirror"), std::string("Casting"), std::string("Casting")},
      {"empty status text", app("0F5096E8", "Mirror"), std::string(""), std::string("Mirror")},
      {"no status text", app("0F5096E8", "Mirror"), std::nullopt, std::string("Mirror")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LYRDeviceFilter::buildStatusText(*device, c.running, c.appStatus), c.expected);
  }
}

class DeviceFilterTest : public ::testing::Test {
 protected:
  void start(const nlohmann::json& scenario = nlohmann::json::object()) {
    ReceiverOptions options;
    // An empty scenario leaves the receiver's options at their defaults.
    if (!scenario.empty()) options.scenarioJson = scenario.dump();
    std::string error;
    receiver_ = ReceiverHarness::start(options, &error);
    ASSERT_TRUE(receiver_) << error;
    device_ = LYRDevice::create(receiver_->host(), receiver_->port());
    device_->setDeviceID("stand-in");
    device_->setFriendlyName("Stand-in");
    device_->setModelName("Stand-in Receiver");
  }

  void TearDown() override {
    // The filter goes first, so its connection is closed from this side before the receiver stops.
    filter_.reset();
    if (receiver_) receiver_->stop();
  }

  bool runUntil(const std::function<bool()>& done, double seconds = 15) {
    return platform::runLoopUntil(done, seconds);
  }
  bool runUntilReports(size_t count) {
    // Compares with at least `count`, because one turn of the loop may deliver more than one
    // report.
    return runUntil([&] { return delegate_->reports.size() >= count; });
  }

  std::unique_ptr<ReceiverHarness> receiver_;
  std::shared_ptr<LYRDevice> device_;
  std::shared_ptr<RecordingFilterDelegate> delegate_ = std::make_shared<RecordingFilterDelegate>();
  // Declared after delegate_, which its initializer uses. The filter holds the delegate weakly, so
  // the fixture's own reference is what keeps it alive.
  std::shared_ptr<LYRDeviceFilter> filter_ = LYRDeviceFilter::create(delegate_);
};

TEST_F(DeviceFilterTest, AnIdleReceiverMatchesAndGetsItsModelNameAsStatusText) {
  start();
  filter_->filterDevice(device_, std::nullopt, std::nullopt);
  EXPECT_TRUE(filter_->active());
  // The run counter is shared by the whole process, so the tests compare numbers with each other
  // and do not expect a fixed value.
  const int32_t first = filter_->filterSession();
  ASSERT_TRUE(runUntilReports(1)) << testing::PrintToString(delegate_->reports);
  EXPECT_EQ(delegate_->reports[0], "finished matched changed");
  EXPECT_EQ(delegate_->devices[0], device_);  // the caller's own record
  EXPECT_EQ(device_->statusText(), "Stand-in Receiver");
  EXPECT_FALSE(filter_->active());
  // The same filter again: nothing new to say.
  filter_->filterDevice(device_, std::nullopt, std::nullopt);
  EXPECT_GT(filter_->filterSession(), first);
  ASSERT_TRUE(runUntilReports(2));
  // The first run already wrote the model name into the record, so the second derives the same
  // text and reports no change.
  EXPECT_EQ(delegate_->reports[1], "finished matched unchanged");
}

TEST_F(DeviceFilterTest, ApplicationAvailabilityDecidesTheMatch) {
  start({{"unavailable_apps", {"MISSING1"}}});
  filter_->filterDevice(device_, std::string("MISSING1"), std::nullopt);
  ASSERT_TRUE(runUntilReports(1));
  filter_->filterDevice(device_, std::string("0F5096E8"), std::nullopt);
  ASSERT_TRUE(runUntilReports(2));
  // The first run sets the status text before it learns that the application is unavailable, hence
  // unmatched but changed. The second finds the text in place and the application available.
  EXPECT_EQ(delegate_->reports, (std::vector<std::string>{"finished unmatched changed",
                                                          "finished matched unchanged"}));
  bool asked = false;
  for (const auto& record : receiver_->records()) asked = asked || record.type() == "GET_APP_AVAILABILITY";
  // Shows that the match came from asking the receiver and not from its status alone.
  EXPECT_TRUE(asked);
}

TEST_F(DeviceFilterTest, RequiredNamespacesWithNothingRunningIsACompletedMismatch) {
  start({{"idle_screen", false}});
  filter_->filterDevice(device_, std::nullopt,
                        std::vector<std::string>{"urn:x-cast:com.skylet.cast.webrtc"});
  ASSERT_TRUE(runUntilReports(1));
  // The namespace check fails before the status text is derived, so the record stays without one.
  EXPECT_EQ(delegate_->reports[0], "finished unmatched unchanged");
  EXPECT_FALSE(device_->statusText());
}

TEST_F(DeviceFilterTest, NothingRunningGivesTheModelName) {
  start({{"idle_screen", false}});
  filter_->filterDevice(device_, std::nullopt, std::nullopt);
  ASSERT_TRUE(runUntilReports(1));
  // The same receiver as in the previous test, but with no namespaces required, so having nothing
  // running is no obstacle to a match.
  EXPECT_EQ(delegate_->reports[0], "finished matched changed");
  EXPECT_EQ(device_->statusText(), "Stand-in Receiver");
}

TEST_F(DeviceFilterTest, AStoppedRunReportsNothingAndTheFilterCanRunAgain) {
  start();
  filter_->stop();  // idle: nothing
  filter_->filterDevice(device_, std::nullopt, std::nullopt);
  filter_->stop();
  filter_->stop();  // once only
  runUntil([&] { return !filter_->active(); }, 10);
  // The predicate never holds, so the loop keeps running for the full time and a late report would
  // still be caught.
  runUntil([] { return false; }, 0.3);
  EXPECT_FALSE(filter_->active());
  EXPECT_TRUE(delegate_->reports.empty());
  filter_->filterDevice(device_, std::nullopt, std::nullopt);
  ASSERT_TRUE(runUntilReports(1));
  // The stopped run left no cancelled state behind, or this run would have been silent as well.
  EXPECT_EQ(delegate_->reports[0], "finished matched changed");
}

TEST_F(DeviceFilterTest, AReceiverThatFailsAuthenticationIsAFailure) {
  ReceiverOptions options;
  std::string error;
  receiver_ = ReceiverHarness::start(options, &error);
  ASSERT_TRUE(receiver_) << error;
  // Set before the filter connects, so the very first authentication already meets the fault.
  ASSERT_TRUE(receiver_->setFault("auth-wrong-signature"));
  device_ = LYRDevice::create(receiver_->host(), receiver_->port());
  device_->setDeviceID("stand-in");
  filter_->filterDevice(device_, std::nullopt, std::nullopt);
  // The device manager's own reconnection window runs first.
  ASSERT_TRUE(runUntil([&] { return !delegate_->reports.empty(); }, 40))
      << testing::PrintToString(delegate_->reports);
  // Finding "failed " at position 0 is a prefix test; the error code after it is left open.
  EXPECT_EQ(delegate_->reports[0].rfind("failed ", 0), 0u) << delegate_->reports[0];
  EXPECT_FALSE(filter_->active());
}

TEST_F(DeviceFilterTest, DroppingTheFilterMidRunEndsTheConnectionQuietly) {
  start();
  filter_->filterDevice(device_, std::nullopt, std::nullopt);
  // Drops the only strong reference the test holds, so the connection is ended by the filter's
  // destructor and not by stop().
  filter_.reset();
  runUntil([] { return false; }, 0.5);
  EXPECT_TRUE(delegate_->reports.empty());
}

TEST_F(DeviceFilterTest, TheDelegateMayDropTheFilterOrStartTheNextRunInsideTheReport) {
  start();
  std::weak_ptr<LYRDeviceFilter> weak = filter_;
  int runs = 0;
  // The first report starts a new run while the filter is still inside its disconnect handler;
  // this works because the handler has already let go of the old manager and marked itself
  // inactive.
  delegate_->onReport = [&] {
    if (++runs == 1) {
      filter_->filterDevice(device_, std::nullopt, std::nullopt);  // reuse at once
    } else {
      // The handler holds its own reference to the filter, so the object outlives this reset until
      // the handler returns.
      filter_.reset();  // drop it from inside its own report
    }
  };
  filter_->filterDevice(device_, std::nullopt, std::nullopt);
  ASSERT_TRUE(runUntilReports(2)) << testing::PrintToString(delegate_->reports);
  runUntil([] { return false; }, 0.3);
  // The handler's reference was the last one, so the filter must be gone once the loop has run on;
  // a leaked reference would show here.
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(delegate_->reports, (std::vector<std::string>{"finished matched changed",
                                                          "finished matched unchanged"}));
}

}  // namespace
