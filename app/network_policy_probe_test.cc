/*
 * Drives the probe with a fake DNS-SD daemon and a hand-moved clock, so no test waits a real
 * second. Two things move separately: RunLoop's runOnce delivers the browser's reports, and
 * scheduler_.advance fires the probe's timer. The tests order these steps to let a denial, a
 * missing daemon or the timeout come first, then check the recorded events and printed lines.
 */
#include "app/network_policy_probe.h"

#include <gtest/gtest.h>

#include "app/testing/fakes.h"
#include "kit/discovery/testing/fake_dns_sd.h"
#include "platform/runloop/run_loop.h"

namespace app {
namespace {

// on_denied_ lets a test act from inside the denial callback, after the event is recorded.
// scheduler_ is declared before probe_, which keeps a reference to it, so it is destroyed after
// the fixture's hold on the probe.
class NetworkPolicyProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dns_ = FakeDnsSd::create(platform::RunLoop::current());
    NetworkPolicyProbe::Callbacks callbacks;
    callbacks.networkPolicyDenied = [this] {
      events_.push_back("denied");
      if (on_denied_) on_denied_();
    };
    callbacks.networkPolicyOK = [this] { events_.push_back("ok"); };
    callbacks.print = [this](const std::string& line) { printed_.push_back(line); };
    probe_ = NetworkPolicyProbe::create(dns_, scheduler_, callbacks);
  }
  void deny() {
    dns_->failSearches({platform::DnsSdErrorCode::kAccessDenied, -12, "Access denied"});
    // Turns the loop so that the failure is delivered before the test goes on.
    platform::RunLoop::current().runOnce();
  }
  bool printed(const std::string& line) const {
    return std::find(printed_.begin(), printed_.end(), line) != printed_.end();
  }

  std::shared_ptr<FakeDnsSd> dns_;
  testing::ManualScheduler scheduler_;
  std::shared_ptr<NetworkPolicyProbe> probe_;
  std::vector<std::string> events_;
  std::vector<std::string> printed_;
  std::function<void()> on_denied_;
};

TEST_F(NetworkPolicyProbeTest, NoDenialWithinASecondIsOneOK) {
  probe_->startCheck(false);
  EXPECT_EQ(dns_->activeSearchTypes(), std::vector<std::string>{"_skyletcast._tcp"});
  scheduler_.advance(0.99);
  EXPECT_TRUE(events_.empty());
  scheduler_.advance(0.01);
  EXPECT_EQ(events_, std::vector<std::string>{"ok"});
  EXPECT_FALSE(probe_->isChecking());
  EXPECT_TRUE(dns_->activeSearchTypes().empty());
  EXPECT_TRUE(printed("[CheckNetworkPolicy] done"));
}

// The timer and a denial used to race, posting both results.
TEST_F(NetworkPolicyProbeTest, ADenialWinsAndTheTimerStaysSilent) {
  probe_->startCheck(false);
  scheduler_.advance(0.3);
  deny();
  // Runs past 1.0, when the timer is due: it carries generation 1, but the denial's stop has made
  // it 2.
  scheduler_.advance(5);
  EXPECT_EQ(events_, std::vector<std::string>{"denied"});
  EXPECT_TRUE(printed("[CheckNetworkPolicy] ERROR: kDNSServiceErr_PolicyDenied"));
}

// The browse's states as lines, in order, for each way a probe can go.
TEST_F(NetworkPolicyProbeTest, PrintsTheStatesOfItsBrowse) {
  const platform::DnsSdError refusal{platform::DnsSdErrorCode::kAccessDenied, -12, "Access denied"};
  struct Case {
    const char* name;
    bool daemon;
    std::function<void()> whileSearching;
    std::vector<std::string> lines;
  } cases[] = {
      {"taken on", true, {}, {"setup", "ready", "done"}},
      {"refused", true, [&] { dns_->failSearches(refusal); },
       {"setup", "ready", "waiting " + refusal.description(), "ERROR: kDNSServiceErr_PolicyDenied", "done"}},
      {"no daemon", false, {}, {"setup", "failed", "done"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dns_->setDaemonRunning(c.daemon);
    printed_.clear();
    probe_->startCheck(false);
    platform::RunLoop::current().runOnce();
    if (c.whileSearching) {
      c.whileSearching();
      platform::RunLoop::current().runOnce();
    }
    // Ends a probe that is still open, which prints "done"; after a refusal that line is already
    // there and the outdated timer adds nothing. The full second also uses up this case's timer
    // before the next case starts.
    scheduler_.advance(1);
    std::vector<std::string> want;
    for (const std::string& line : c.lines) want.push_back("[CheckNetworkPolicy] " + line);
    EXPECT_EQ(printed_, want);
  }
}

// A probe started after an earlier one ended must not be ended by the
// earlier one's timer.
TEST_F(NetworkPolicyProbeTest, AStaleTimerNeverEndsANewerProbe) {
  probe_->startCheck(false);
  scheduler_.advance(0.5);
  deny();
  // Started at 0.5, so due at 1.5. The generation was 1 for the first start and 2 after the
  // denial, and is 3 here, so the timer carrying 1 changes nothing at 1.0.
  probe_->startCheck(false);
  scheduler_.advance(0.5);  // the first probe's timer is due now
  EXPECT_TRUE(probe_->isChecking());
  EXPECT_EQ(events_, std::vector<std::string>{"denied"});
  scheduler_.advance(0.5);
  EXPECT_EQ(events_, (std::vector<std::string>{"denied", "ok"}));
}

TEST_F(NetworkPolicyProbeTest, ASecondCheckWhileRunningOnlySaysSo) {
  probe_->startCheck(false);
  probe_->startCheck(false);
  EXPECT_TRUE(printed("[CheckNetworkPolicy] already checking"));
  // The refused call opens no second browser and sets no second timer, hence the single "ok"
  // below.
  EXPECT_EQ(dns_->searchesStarted(), 1);
  scheduler_.advance(1);
  EXPECT_EQ(events_, std::vector<std::string>{"ok"});
}

TEST_F(NetworkPolicyProbeTest, AFirstRunReportsDenialsOnly) {
  probe_->startCheck(true);
  scheduler_.advance(1);
  EXPECT_TRUE(events_.empty());
  EXPECT_FALSE(probe_->isChecking());
}

TEST_F(NetworkPolicyProbeTest, AMissingDaemonIsPrintedAndTheSecondStillEnds) {
  probe_->startCheck(false);
  dns_->setDaemonRunning(false);
  platform::RunLoop::current().runOnce();
  EXPECT_TRUE(printed("[CheckNetworkPolicy] failed"));
  EXPECT_TRUE(events_.empty());
  EXPECT_TRUE(probe_->isChecking());
  scheduler_.advance(1);
  EXPECT_EQ(events_, std::vector<std::string>{"ok"});
}

TEST_F(NetworkPolicyProbeTest, TheDenialCallbackMayStartTheNextProbeOrDropTheProbe) {
  on_denied_ = [this] { probe_->startCheck(false); };
  probe_->startCheck(false);
  deny();
  EXPECT_TRUE(probe_->isChecking());
  EXPECT_FALSE(printed("[CheckNetworkPolicy] already checking"));
  // Now the callback drops the fixture's reference while the probe is still inside its denial
  // handler, which holds its own until it returns. Timers left over then find no probe to lock, so
  // advancing adds no event.
  on_denied_ = [this] { probe_.reset(); };
  deny();
  scheduler_.advance(2);
  EXPECT_EQ(events_, (std::vector<std::string>{"denied", "denied"}));
}

}  // namespace
}  // namespace app
