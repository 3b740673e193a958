/*
 * Calls an AvahiPollAdapter through the function table from poll(), the way the Avahi client
 * library would, with a pipe as the watched descriptor. Each test creates watches or timeouts,
 * gives the loop short turns with runOnce() and checks what the callbacks wrote into a log struct
 * passed as userdata. Deadlines come from the real wall clock, while the loop runs on a manual
 * clock that the tests push forward with advance(), so no test has to sleep.
 */
#include "platform/dnssd/avahi_poll.h"

#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <memory>

#include "platform/runloop/manual_clock.h"
#include "platform/runloop/run_loop.h"

namespace platform {
namespace {

class AvahiPollAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(fds_), 0);
    // setClock() hands back the clock it replaces; it is kept because the loop is not the
    // fixture's own and TearDown() has to restore it.
    previousClock_ = RunLoop::current().setClock(clock_);
  }
  void TearDown() override {
    RunLoop::current().setClock(previousClock_);
    close(fds_[0]);
    close(fds_[1]);
  }
  void runOnce() { RunLoop::current().run(kDefaultMode, Duration::zero()); }
  static struct timeval wallClockIn(std::chrono::milliseconds delay) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    // Microseconds past one second carry into tv_sec: 700000 plus a delay of 500 ms gives 1200000,
    // so one second is added and 200000 remain.
    const int64_t micros = tv.tv_usec + std::chrono::microseconds(delay).count();
    tv.tv_sec += micros / 1000000;
    tv.tv_usec = micros % 1000000;
    return tv;
  }

  int fds_[2];
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<Clock> previousClock_;
  AvahiPollAdapter adapter_{RunLoop::current()};
  // Must stay below adapter_: members are initialised in declaration order, and this one calls
  // into it.
  const AvahiPoll* api_ = adapter_.poll();
};

struct WatchLog {
  int calls = 0;
  AvahiWatchEvent lastEvent = static_cast<AvahiWatchEvent>(0);
  // What watch_get_events() returned during the callback, to compare with the event passed in.
  AvahiWatchEvent fromGetEvents = static_cast<AvahiWatchEvent>(0);
  const AvahiPoll* api = nullptr;
  bool freeInside = false;
};

void onWatch(AvahiWatch* w, int, AvahiWatchEvent event, void* userdata) {
  auto* log = static_cast<WatchLog*>(userdata);
  ++log->calls;
  log->lastEvent = event;
  log->fromGetEvents = log->api->watch_get_events(w);
  // Comes last because w may not be used once it is freed.
  if (log->freeInside) log->api->watch_free(w);
}

TEST_F(AvahiPollAdapterTest, WatchReportsReadinessUntilUpdatedOrFreed) {
  WatchLog log;
  log.api = api_;
  AvahiWatch* watch = api_->watch_new(api_, fds_[0], AVAHI_WATCH_IN, &onWatch, &log);
  runOnce();
  EXPECT_EQ(log.calls, 0);  // nothing to read yet

  ASSERT_EQ(write(fds_[1], "x", 1), 1);
  runOnce();
  EXPECT_EQ(log.calls, 1);
  EXPECT_EQ(log.lastEvent, AVAHI_WATCH_IN);
  EXPECT_EQ(log.fromGetEvents, AVAHI_WATCH_IN);
  runOnce();  // level-triggered: still readable
  EXPECT_EQ(log.calls, 2);

  // An empty event mask silences the watch without freeing it. The byte is never read from the
  // pipe, so asking for AVAHI_WATCH_IN again below brings another call without a new write.
  api_->watch_update(watch, static_cast<AvahiWatchEvent>(0));
  runOnce();
  EXPECT_EQ(log.calls, 2);

  api_->watch_update(watch, AVAHI_WATCH_IN);
  runOnce();
  EXPECT_EQ(log.calls, 3);
  api_->watch_free(watch);
  runOnce();
  EXPECT_EQ(log.calls, 3);
  EXPECT_EQ(adapter_.liveObjectsForTesting(), 0);
}

TEST_F(AvahiPollAdapterTest, WatchMayBeFreedInsideItsCallback) {
  WatchLog log;
  log.api = api_;
  log.freeInside = true;
  // The write end of an empty pipe is writable at once, so the first pass calls back. The second
  // pass would call again if the watch had survived its own freeing.
  api_->watch_new(api_, fds_[1], AVAHI_WATCH_OUT, &onWatch, &log);
  runOnce();
  runOnce();
  EXPECT_EQ(log.calls, 1);
  EXPECT_EQ(log.lastEvent, AVAHI_WATCH_OUT);
  EXPECT_EQ(adapter_.liveObjectsForTesting(), 0);
}

struct TimeoutLog {
  int calls = 0;
  const AvahiPoll* api = nullptr;
  // What the callback does to its own timeout while it is running.
  enum { kNothing, kRearm, kFree } inside = kNothing;
  struct timeval rearmAt {};
};

void onTimeout(AvahiTimeout* t, void* userdata) {
  auto* log = static_cast<TimeoutLog*>(userdata);
  ++log->calls;
  if (log->inside == TimeoutLog::kRearm) {
    // Cleared first, so the second firing is merely counted and does not arm the timeout again.
    log->inside = TimeoutLog::kNothing;
    log->api->timeout_update(t, &log->rearmAt);
  } else if (log->inside == TimeoutLog::kFree) {
    log->api->timeout_free(t);
  }
}

TEST_F(AvahiPollAdapterTest, TimeoutFiresOnceOnTheLoopClock) {
  TimeoutLog log;
  log.api = api_;
  const auto at = wallClockIn(std::chrono::milliseconds(500));
  AvahiTimeout* timeout = api_->timeout_new(api_, &at, &onTimeout, &log);
  runOnce();
  EXPECT_EQ(log.calls, 0);
  // The loop clock stands at 499 ms here and at 501 ms after the next step, on either side of the
  // 500 ms deadline.
  clock_->advance(std::chrono::milliseconds(499));
  runOnce();
  EXPECT_EQ(log.calls, 0);
  clock_->advance(std::chrono::milliseconds(2));
  runOnce();
  EXPECT_EQ(log.calls, 1);
  clock_->advance(std::chrono::seconds(10));
  runOnce();
  EXPECT_EQ(log.calls, 1);  // disabled after firing

  // Re-armed, then disabled with a null time: never fires.
  const auto later = wallClockIn(std::chrono::milliseconds(100));
  api_->timeout_update(timeout, &later);
  api_->timeout_update(timeout, nullptr);
  clock_->advance(std::chrono::seconds(1));
  runOnce();
  EXPECT_EQ(log.calls, 1);
  api_->timeout_free(timeout);
  EXPECT_EQ(adapter_.liveObjectsForTesting(), 0);
}

TEST_F(AvahiPollAdapterTest, TimeoutMayBeRearmedOrFreedInsideItsCallback) {
  TimeoutLog rearmed;
  rearmed.api = api_;
  rearmed.inside = TimeoutLog::kRearm;
  rearmed.rearmAt = wallClockIn(std::chrono::milliseconds(200));
  const auto past = wallClockIn(std::chrono::milliseconds(-50));  // already due
  AvahiTimeout* t = api_->timeout_new(api_, &past, &onTimeout, &rearmed);

  TimeoutLog freed;
  freed.api = api_;
  freed.inside = TimeoutLog::kFree;
  api_->timeout_new(api_, &past, &onTimeout, &freed);

  // Both timeouts are already due, so one pass fires both without moving the clock. The new
  // deadline of the first is about 200 ms away, which the 250 ms step below passes.
  runOnce();
  EXPECT_EQ(rearmed.calls, 1);
  EXPECT_EQ(freed.calls, 1);
  clock_->advance(std::chrono::milliseconds(250));
  runOnce();
  EXPECT_EQ(rearmed.calls, 2);
  EXPECT_EQ(freed.calls, 1);
  api_->timeout_free(t);
  EXPECT_EQ(adapter_.liveObjectsForTesting(), 0);
}

TEST_F(AvahiPollAdapterTest, TimeoutFreedBeforeFiringNeverFires) {
  TimeoutLog log;
  log.api = api_;
  const auto at = wallClockIn(std::chrono::milliseconds(10));
  api_->timeout_free(api_->timeout_new(api_, &at, &onTimeout, &log));
  clock_->advance(std::chrono::seconds(1));
  runOnce();
  EXPECT_EQ(log.calls, 0);
}

}  // namespace
}  // namespace platform
