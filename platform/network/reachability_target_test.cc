#include "platform/network/reachability_target.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/runloop/run_loop.h"

namespace platform {
namespace {

constexpr uint32_t kLocal = kReachabilityReachable | kReachabilityIsDirect;

// Each test runs in a network namespace of its own with a veth pair (bt0,
// whose far end bt1 stays up), so it can move links and addresses without
// touching the host. The test's thread goes back to the namespace it came
// from afterwards: the tests after it in the same process (loopback TCP, say)
// need the host's network, not an empty namespace whose loopback is down.
class LinkLocalReachabilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(home_, 0);
    if (unshare(CLONE_NEWNET) != 0) {
      GTEST_SKIP() << "needs root for a network namespace";
    }
    entered_ = true;
    ASSERT_TRUE(ip("link add bt0 type veth peer name bt1"));
    ASSERT_TRUE(ip("link set bt1 up"));
    ASSERT_TRUE(ip("link set bt0 multicast on"));
  }

  // The loop keeps a closed descriptor's registration until a pass of a
  // non-empty mode looks at it again. A descriptor that never fires keeps the
  // mode non-empty for the whole run, and one pass after each test lets the
  // loop forget the netlink socket before the next test opens one that may
  // get the same number.
  static void SetUpTestSuite() {
    static int fds[2] = {-1, -1};
    static std::shared_ptr<FdSource> idle;
    if (idle) return;
    ASSERT_EQ(pipe(fds), 0);
    idle = FdSource::create(fds[0], FdSource::Interest::kPersistent, [](FdSource&, uint32_t) {});
    idle->enableCallbacks(kFdRead);
    RunLoop::current().addFdSource(idle, kDefaultMode);
  }
  void TearDown() override {
    target_.reset();
    handlePendingMessages();
    if (entered_) {
      EXPECT_EQ(setns(home_, CLONE_NEWNET), 0);
    }
    if (home_ >= 0) close(home_);
  }

  static bool ip(const std::string& args) {
    return std::system(("ip " + args + " >/dev/null 2>&1").c_str()) == 0;
  }

  // Runs the loop until `count` reports came in. The carrier of a link that
  // was just set up is confirmed by the kernel a little later, so a change
  // may need several kernel messages. The limit guards against a hang only.
  void waitForReports(size_t count) {
    waitFor([&] { return reports_.size() >= count; });
  }
  // Runs the loop until a report came in after the first `before` and the
  // latest one says `flags`.
  bool waitForReportAfter(size_t before, uint32_t flags) {
    return waitFor([&] { return reports_.size() > before && reports_.back() == flags; });
  }
  template <typename Done>
  bool waitFor(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      RunLoop::current().run(kDefaultMode, std::chrono::seconds(1), true);
    }
    return done();
  }
  // Handles what the kernel has already sent.
  void handlePendingMessages() { RunLoop::current().run(kDefaultMode, Duration::zero()); }

  std::unique_ptr<LinkLocalReachability> target_ = std::make_unique<LinkLocalReachability>();
  std::vector<uint32_t> reports_;
  int home_ = -1;  // the thread's namespace before the test
  bool entered_ = false;
};

TEST_F(LinkLocalReachabilityTest, ReportsEveryNetworkChangeWithTheFlagsOfTheMoment) {
  uint32_t flags = 99;
  ASSERT_TRUE(target_->getFlags(&flags));
  EXPECT_EQ(flags, 0u);
  target_->setCallback([this](uint32_t f) { reports_.push_back(f); });
  ASSERT_TRUE(target_->scheduleWithRunLoop(RunLoop::current(), kDefaultMode));

  struct Step {
    const char* command;
    uint32_t flags;  // of the latest report after the command
  };
  const Step steps[] = {
      {"addr add 10.9.0.1/24 dev bt0", 0},  // down: still no local network
      {"link set bt0 up", kLocal},          // up with IPv4
      // The flags stay as they were, yet the change is reported: a Wi-Fi
      // roam to another base station looks like this.
      {"addr add 10.9.1.1/24 dev bt0", kLocal},
      {"link set bt0 multicast off", 0},  // no multicast
      {"link set bt0 multicast on", kLocal},
      {"addr flush dev bt0", 0},  // no IPv4
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.command);
    const size_t before = reports_.size();
    ASSERT_TRUE(ip(step.command));
    EXPECT_TRUE(waitForReportAfter(before, step.flags)) << testing::PrintToString(reports_);
  }
  ASSERT_TRUE(target_->getFlags(&flags));
  EXPECT_EQ(flags, 0u);
}

TEST_F(LinkLocalReachabilityTest, SchedulesOnceAndUnschedulesFromItsOwnLoopAndMode) {
  target_->setCallback([this](uint32_t f) { reports_.push_back(f); });
  ASSERT_TRUE(target_->scheduleWithRunLoop(RunLoop::current(), kDefaultMode));
  EXPECT_FALSE(target_->scheduleWithRunLoop(RunLoop::current(), kDefaultMode));
  EXPECT_FALSE(target_->unscheduleFromRunLoop(RunLoop::current(), "other"));
  EXPECT_TRUE(target_->unscheduleFromRunLoop(RunLoop::current(), kDefaultMode));
  EXPECT_FALSE(target_->unscheduleFromRunLoop(RunLoop::current(), kDefaultMode));

  ASSERT_TRUE(ip("addr add 10.9.0.1/24 dev bt0"));
  ASSERT_TRUE(ip("link set bt0 up"));
  RunLoop::current().run(kDefaultMode, Duration::zero());
  EXPECT_TRUE(reports_.empty());
}

TEST_F(LinkLocalReachabilityTest, CallbackMayDestroyTheTarget) {
  auto target = std::make_unique<LinkLocalReachability>();
  int calls = 0;
  target->setCallback([&](uint32_t) {
    ++calls;
    target.reset();
  });
  ASSERT_TRUE(target->scheduleWithRunLoop(RunLoop::current(), kDefaultMode));
  ASSERT_TRUE(ip("addr add 10.9.0.1/24 dev bt0"));
  ASSERT_TRUE(ip("link set bt0 up"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (calls == 0 && std::chrono::steady_clock::now() < deadline) {
    RunLoop::current().run(kDefaultMode, std::chrono::seconds(1), true);
  }
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(target, nullptr);
  ASSERT_TRUE(ip("link set bt0 down"));
  RunLoop::current().run(kDefaultMode, Duration::zero());
  EXPECT_EQ(calls, 1);
}

TEST_F(LinkLocalReachabilityTest, ReplacedCallbackIsTheOneCalled) {
  int first = 0;
  int second = 0;
  target_->setCallback([&](uint32_t) { ++first; });
  ASSERT_TRUE(target_->scheduleWithRunLoop(RunLoop::current(), kDefaultMode));
  ASSERT_TRUE(ip("addr add 10.9.0.1/24 dev bt0"));
  target_->setCallback([&](uint32_t f) {
    ++second;
    reports_.push_back(f);
  });
  ASSERT_TRUE(ip("link set bt0 up"));
  waitForReports(1);
  EXPECT_EQ(first, 0);
  EXPECT_GE(second, 1);
}

}  // namespace
}  // namespace platform
