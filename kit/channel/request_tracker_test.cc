/*
 * Runs trackers on a virtual clock and checks the lines that a recording delegate writes. Time
 * moves only through advance(), so each deadline can be approached and crossed exactly. The hooks
 * in Reports let a test act from inside a callback, which is how replacing, restarting and
 * destroying a tracker during its own report are covered.
 */
#include "kit/channel/request_tracker.h"

#include "kit/channel/testing/virtual_time.h"

namespace {

struct Reports : LYRRequestTrackerDelegate {
  void requestTrackerDidTimeOut(LYRRequestTracker& tracker, int64_t id) override {
    // Checked inside the callback: the tracker must already be idle when it reports a timeout.
    EXPECT_FALSE(tracker.isTracking());
    log.push_back("timeout " + std::to_string(id));
    if (on_report) on_report();
  }
  void requestTrackerDidReplace(LYRRequestTracker&, int64_t id) override {
    log.push_back("replace " + std::to_string(id));
    if (on_replace) on_replace();
  }
  void requestTrackerDidCancel(LYRRequestTracker&, int64_t id) override {
    log.push_back("cancel " + std::to_string(id));
  }
  std::vector<std::string> log;
  std::function<void()> on_report;
  std::function<void()> on_replace;
};

class RequestTrackerTest : public VirtualTimeTest {
 protected:
  std::shared_ptr<LYRRequestTracker> make(double timeout) {
    auto t = LYRRequestTracker::create(timeout);
    // The tracker holds its delegate weakly, so the fixture's own pointer is what keeps the log
    // alive.
    t->setDelegate(reports_);
    return t;
  }
  std::shared_ptr<Reports> reports_ = std::make_shared<Reports>();
};

TEST_F(RequestTrackerTest, TimesOutAfterItsTimeout) {
  auto tracker = make(3);
  tracker->track(7);
  EXPECT_TRUE(tracker->isTracking());
  EXPECT_GT(tracker->startTime(), 0);
  // 2.9 s falls short of the 3 s timeout; the next 0.1 s reaches it.
  advance(2.9);
  EXPECT_TRUE(reports_->log.empty());
  advance(0.1);
  EXPECT_EQ(reports_->log, std::vector<std::string>{"timeout 7"});
  EXPECT_EQ(tracker->requestID(), 0);
  EXPECT_EQ(tracker->startTime(), 0);
  // Shows that the timer fires once and does not repeat.
  advance(10);
  EXPECT_EQ(reports_->log.size(), 1u);
}

TEST_F(RequestTrackerTest, ReplaceClearAndCancel) {
  auto tracker = make(3);
  tracker->track(1);
  advance(2);
  tracker->track(2);  // only the second can time out, 3 s after it started
  EXPECT_EQ(reports_->log, std::vector<std::string>{"replace 1"});
  // Now 4 s in all: past the first request's deadline at 3 s, but only 2 s into the second, which
  // is due at 5 s.
  advance(2);
  EXPECT_EQ(reports_->log.size(), 1u);
  advance(1);
  EXPECT_EQ(reports_->log.back(), "timeout 2");

  // Each row runs with id 5 tracked. A null report means that the operation must stay silent.
  struct Case {
    const char* name;
    std::function<bool(LYRRequestTracker&)> op;
    bool result;
    const char* report;
  } cases[] = {
      {"clear", [](LYRRequestTracker& t) { return t.clear(); }, true, nullptr},
      {"clear if tracking the id", [](LYRRequestTracker& t) { return t.clearIfTracking(5); }, true,
       nullptr},
      {"clear if tracking another id", [](LYRRequestTracker& t) { return t.clearIfTracking(6); },
       false, nullptr},
      {"clear if tracking 0", [](LYRRequestTracker& t) { return t.clearIfTracking(0); }, false,
       nullptr},
      {"cancel", [](LYRRequestTracker& t) { return t.cancelIfTracking(5); }, true, "cancel 5"},
      {"cancel another", [](LYRRequestTracker& t) { return t.cancelIfTracking(4); }, false,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reports_->log.clear();
    tracker->track(5);
    EXPECT_EQ(c.op(*tracker), c.result);
    // An operation returns true exactly when it ended the tracking.
    EXPECT_EQ(tracker->isTracking(), !c.result);
    if (c.report) {
      EXPECT_EQ(reports_->log, std::vector<std::string>{c.report});
    } else {
      EXPECT_TRUE(reports_->log.empty());
    }
    // Ends the rows that left id 5 tracked, so that no row may have a timer left to fire in the
    // next 5 s.
    tracker->clear();
    advance(5);
    EXPECT_EQ(reports_->log.size(), c.report ? 1u : 0u) << "no timeout after the end";
  }
  EXPECT_FALSE(tracker->clear());
}

// The replacement is reported once the new request is tracked: the report
// sees it, and a request made from inside the report is the one kept.
TEST_F(RequestTrackerTest, ReplaceReportSeesTheNewRequestAndMayReplaceIt) {
  auto tracker = make(3);
  tracker->track(1);
  std::vector<int64_t> seen;
  reports_->on_replace = [&] {
    seen.push_back(tracker->requestID());
    // Only the first report starts another request; without the check, each track() would report a
    // replacement and recurse without end.
    if (seen.size() == 1) tracker->track(3);
  };
  tracker->track(2);
  // track(2) reports 1 while 2 is tracked; the nested track(3) then reports 2 while 3 is tracked.
  EXPECT_EQ(seen, (std::vector<int64_t>{2, 3}));
  EXPECT_EQ(reports_->log, (std::vector<std::string>{"replace 1", "replace 2"}));
  EXPECT_EQ(tracker->requestID(), 3);
  advance(3);
  EXPECT_EQ(reports_->log.back(), "timeout 3");
  EXPECT_EQ(reports_->log.size(), 3u);
}

TEST_F(RequestTrackerTest, ZeroTimeoutOrIdNeverTimesOut) {
  auto never = make(0);
  never->track(9);
  auto zero_id = make(3);
  zero_id->track(0);
  EXPECT_FALSE(zero_id->isTracking());
  advance(100);
  EXPECT_TRUE(reports_->log.empty());
  EXPECT_TRUE(never->isTracking());
}

TEST_F(RequestTrackerTest, DestroyedTrackerOrDelegateAndReentry) {
  auto tracker = make(3);
  tracker->track(1);
  tracker.reset();  // cancelled before firing
  advance(5);
  EXPECT_TRUE(reports_->log.empty());

  tracker = make(3);
  tracker->track(2);
  // timerFired() holds a strong reference to itself, so the tracker outlives this reset until the
  // callback returns.
  reports_->on_report = [&] { tracker.reset(); };  // destroyed inside its own report
  advance(3);
  EXPECT_EQ(reports_->log, std::vector<std::string>{"timeout 2"});
  EXPECT_EQ(tracker, nullptr);

  tracker = make(3);
  reports_->on_report = [&] {
    reports_->on_report = nullptr;
    tracker->track(3);  // a new request from inside the report
  };
  tracker->track(4);
  advance(3);
  EXPECT_EQ(tracker->requestID(), 3);
  advance(3);
  EXPECT_EQ(reports_->log.back(), "timeout 3");

  auto orphan = LYRRequestTracker::create(1);
  orphan->track(5);
  advance(2);  // no delegate: nothing to report, nothing breaks
  // The timeout resets the tracker even when nobody is there to hear of it.
  EXPECT_FALSE(orphan->isTracking());
}

}  // namespace
