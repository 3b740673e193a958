/*
 * Checks memory-pressure reporting in two layers: the pure functions get literal texts and totals,
 * then live sources run with real worker threads. In the live tests an event goes from inject
 * through a source's queue to its worker, which calls the handler; a mutex and condition variable
 * carry the result back to the test thread. The source tests, except the last, construct
 * ScopedMemoryPressureForTesting before create, because create reads the kernel mode once, when it
 * is called.
 */
#include "platform/dispatch/memory_pressure_source.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::dispatch {
namespace {

// Collects the events a handler receives and the threads it ran on.
class Inbox {
 public:
  // The returned handler keeps a pointer to this Inbox, so the Inbox must outlive the source.
  // Tests declare it before the source, whose destructor then joins the worker while the Inbox
  // still exists.
  MemoryPressureSource::Handler handler() {
    return [this](uint32_t data) {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(data);
      threads_.push_back(std::this_thread::get_id());
      changed_.notify_all();
    };
  }
  // Blocks until `count` events have arrived.
  std::vector<uint32_t> WaitFor(size_t count) {
    // There is no timeout: an event that never arrives hangs the test instead of failing it. The
    // result is a copy of everything received so far, which can be more than `count` events.
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return events_.size() >= count; });
    return events_;
  }
  // Blocks until an event of kind `data` has arrived.
  void WaitForKind(uint32_t data) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Searches the whole history, so an event that came before this call also satisfies the wait,
    // and other kinds may surround it.
    changed_.wait(lock, [&] { return std::find(events_.begin(), events_.end(), data) != events_.end(); });
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<uint32_t> events_;
  std::vector<std::thread::id> threads_;
};

// The limits come from the trigger settings: 200,000 of 2,000,000 us is 10% for "some", and
// 100,000 is 5% for "full". Both are inclusive, so 9.99 stays normal while 10.00 warns, and "full"
// is judged first. A share that does not parse completely, such as 12x, counts as absent.
TEST(MemoryPressureTextTest, TenSecondSharesGiveTheLevel) {
  struct Case {
    const char* name;
    const char* text;
    uint32_t level;
  };
  const Case kCases[] = {
      {"idle", "some avg10=0.00 avg60=0.00 avg300=0.00 total=0\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=0\n",
       kMemoryPressureNormal},
      {"some just below", "some avg10=9.99 avg60=0 avg300=0 total=1\nfull avg10=0.00 avg60=0 avg300=0 total=1\n",
       kMemoryPressureNormal},
      {"some at the warning share", "some avg10=10.00 avg60=0 avg300=0 total=1\nfull avg10=4.99 avg60=0 avg300=0 total=1\n",
       kMemoryPressureWarn},
      {"full at the critical share", "some avg10=12.00 avg60=0 avg300=0 total=1\nfull avg10=5.00 avg60=0 avg300=0 total=1\n",
       kMemoryPressureCritical},
      {"full alone decides", "full avg10=80.00 avg60=0 avg300=0 total=1\n", kMemoryPressureCritical},
      {"empty", "", kMemoryPressureNormal},
      {"garbage numbers", "some avg10=lots avg60=0\nfull avg10=12x avg60=0\n", kMemoryPressureNormal},
      {"no avg10 field", "some avg60=90.00\n", kMemoryPressureNormal},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.level, memoryPressureFromText(c.text));
  }
}

TEST(MemoryPressureTextTest, UnreadableFileIsNormalAndAFileIsRead) {
  EXPECT_EQ(kMemoryPressureNormal, currentMemoryPressure("/nonexistent/pressure/memory"));
  // mkstemp writes the chosen name over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char path[] = "/tmp/psi_testXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const char text[] = "some avg10=30.00 avg60=1.00 avg300=0.10 total=5\nfull avg10=1.00 avg60=0 avg300=0 total=2\n";
  // The size less one leaves the terminating NUL out of the file.
  ASSERT_EQ(static_cast<ssize_t>(sizeof(text) - 1), write(fd, text, sizeof(text) - 1));
  close(fd);
  // "some" at 30 passes 10, while "full" at 1 stays under 5, so the answer is a warning.
  EXPECT_EQ(kMemoryPressureWarn, currentMemoryPressure(path));
  unlink(path);
}

TEST(MemoryPressureTextTest, StallTotalsAreRead) {
  MemoryStallTotals t = memoryStallTotalsFromText(
      "some avg10=0.00 avg60=0.00 avg300=0.00 total=15340189\nfull avg10=0.00 avg60=0.00 avg300=0.00 "
      "total=5875046\n");
  EXPECT_EQ(t.some, 15340189);
  EXPECT_EQ(t.full, 5875046);
  // Each text leaves both totals at -1 for its own reason: no number at all, no digits after the
  // equals sign, a negative value, a missing field, or a value too large for strtoll, which sets
  // errno.
  for (const char* text : {"", "some total=x\nfull total=-3\n", "some avg10=1.0\n",
                           "some total=99999999999999999999999\n"}) {
    SCOPED_TRACE(text);
    t = memoryStallTotalsFromText(text);
    EXPECT_EQ(t.some, -1);
    EXPECT_EQ(t.full, -1);
  }
}

// The kernel wakes a newly armed trigger, and now and then one on a quiet
// machine, with (almost) no stall behind it: only a total that grew by the
// trigger's threshold since the previous wake-up makes a report.
TEST(MemoryPressureTextTest, AWakeUpCountsOnlyWithTheStallBehindIt) {
  struct Case {
    const char* name;
    bool warn, critical;
    MemoryStallTotals before, now;
    uint32_t report;
  };
  // Growth is measured from here and the thresholds are inclusive: "some" must reach 1,200,000 and
  // "full" 500,000. In the case where only "some" grew, "full" gains 50,000 of the 100,000 needed,
  // but "some" gains 250,000, so the critical wake-up is reported as a warning. Default totals are
  // -1, which cannot be compared, so the trigger that fired is believed.
  const MemoryStallTotals base{1'000'000, 400'000};
  const Case kCases[] = {
      {"fresh trigger, no growth", true, true, base, base, 0},
      {"a few milliseconds", true, false, base, {1'004'500, 400'300}, 0},
      {"some grew its threshold", true, false, base, {1'200'000, 400'000}, kMemoryPressureWarn},
      {"full grew its threshold", true, true, base, {1'300'000, 500'000}, kMemoryPressureCritical},
      {"critical wake-up, only some grew", false, true, base, {1'250'000, 450'000}, kMemoryPressureWarn},
      {"full grew, but only the warning fired", true, false, base, {1'300'000, 500'000}, kMemoryPressureWarn},
      {"nothing fired", false, false, base, {2'000'000, 900'000}, 0},
      {"totals unreadable", true, true, {}, {}, kMemoryPressureCritical},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.report, confirmedMemoryPressure(c.warn, c.critical, c.before, c.now));
  }
}

TEST(MemoryPressureSourceTest, InjectedEventsReachTheHandlerOnItsWorkerThreadInOrder) {
  ScopedMemoryPressureForTesting kernel;
  Inbox inbox;
  auto source = MemoryPressureSource::create(kMemoryPressureWarn | kMemoryPressureCritical, inbox.handler());
  ASSERT_NE(nullptr, source);
  // inject returns the number of sources it queued the event for, not the number of handlers that
  // have finished; WaitFor does the waiting.
  EXPECT_EQ(1, ScopedMemoryPressureForTesting::inject(kMemoryPressureWarn));
  EXPECT_EQ(1, ScopedMemoryPressureForTesting::inject(kMemoryPressureCritical));
  EXPECT_EQ((std::vector<uint32_t>{kMemoryPressureWarn, kMemoryPressureCritical}), inbox.WaitFor(2));
  for (std::thread::id id : inbox.threads()) EXPECT_NE(std::this_thread::get_id(), id);
}

TEST(MemoryPressureSourceTest, MaskSelectsTheKinds) {
  ScopedMemoryPressureForTesting kernel;
  Inbox warn_inbox, critical_inbox;
  auto warn_only = MemoryPressureSource::create(kMemoryPressureWarn, warn_inbox.handler());
  auto critical_only = MemoryPressureSource::create(kMemoryPressureCritical, critical_inbox.handler());
  ASSERT_NE(nullptr, warn_only);
  ASSERT_NE(nullptr, critical_only);
  EXPECT_EQ(kMemoryPressureWarn, warn_only->mask());
  // Neither mask contains the normal bit, so no source is chosen. The next two calls each match
  // exactly one source.
  EXPECT_EQ(0, ScopedMemoryPressureForTesting::inject(kMemoryPressureNormal));
  EXPECT_EQ(1, ScopedMemoryPressureForTesting::inject(kMemoryPressureCritical));
  EXPECT_EQ(1, ScopedMemoryPressureForTesting::inject(kMemoryPressureWarn));
  EXPECT_EQ((std::vector<uint32_t>{kMemoryPressureWarn}), warn_inbox.WaitFor(1));
  EXPECT_EQ((std::vector<uint32_t>{kMemoryPressureCritical}), critical_inbox.WaitFor(1));
}

TEST(MemoryPressureSourceTest, NoSourceWhenTheKernelCannotArmTriggers) {
  ScopedMemoryPressureForTesting kernel(ScopedMemoryPressureForTesting::Kernel::kUnavailable);
  Inbox inbox;
  EXPECT_EQ(nullptr, MemoryPressureSource::create(kMemoryPressureWarn, inbox.handler()));
  // create returned before registering anything, so inject finds no source to queue for.
  EXPECT_EQ(0, ScopedMemoryPressureForTesting::inject(kMemoryPressureWarn));
}

TEST(MemoryPressureSourceTest, DestroyedSourceIsNeverCalledAgain) {
  ScopedMemoryPressureForTesting kernel;
  Inbox inbox;
  auto source = MemoryPressureSource::create(kMemoryPressureWarn, inbox.handler());
  ASSERT_NE(nullptr, source);
  // Removes the source from the registry and joins its worker, so nothing can add to the inbox
  // afterwards and the checks below need no waiting.
  source.reset();
  EXPECT_EQ(0, ScopedMemoryPressureForTesting::inject(kMemoryPressureWarn));
  EXPECT_TRUE(inbox.threads().empty());
}

TEST(MemoryPressureSourceTest, HandlerMayDestroyItsOwnSource) {
  ScopedMemoryPressureForTesting kernel;
  std::unique_ptr<MemoryPressureSource> source;
  std::mutex mutex;
  std::condition_variable cv;
  bool destroyed = false;
  int calls = 0;
  source = MemoryPressureSource::create(kMemoryPressureWarn, [&](uint32_t) {
    // The test holds this mutex while it injects, so the first call cannot go on to destroy the
    // source until both events are queued.
    std::unique_lock<std::mutex> lock(mutex);
    ++calls;
    // A thread cannot join itself, so the destructor detaches the worker here. The worker's own
    // reference to the state keeps this running handler and its captures alive until it returns.
    source.reset();  // on the worker thread itself
    destroyed = true;
    cv.notify_all();
  });
  ASSERT_NE(nullptr, source);
  // Two events queued at once: the second must not reach the handler after
  // the first destroyed the source.
  {
    // inject takes the registry's lock while this one is held; the handler's reset takes the two
    // in the same order, so they cannot deadlock.
    std::lock_guard<std::mutex> lock(mutex);
    ScopedMemoryPressureForTesting::inject(kMemoryPressureWarn);
    ScopedMemoryPressureForTesting::inject(kMemoryPressureWarn);
  }
  std::unique_lock<std::mutex> lock(mutex);
  cv.wait(lock, [&] { return destroyed; });
  EXPECT_EQ(1, calls);
}

TEST(MemoryPressureSourceTest, RealTriggersArmOrGiveNoSource) {
  // Whether this kernel offers pressure-stall triggers depends on the
  // machine: either way creation must not fail badly, and a source that was
  // armed stops cleanly and can be injected into like any other.
  Inbox inbox;
  auto source = MemoryPressureSource::create(kMemoryPressureWarn | kMemoryPressureCritical, inbox.handler());
  // Arming opens the file for reading and writing, so without write access create has to return
  // null.
  if (access(std::string(kMemoryPressureFile).c_str(), W_OK) != 0) {
    EXPECT_EQ(nullptr, source);
    return;
  }
  if (!source) GTEST_SKIP() << "the kernel refused pressure-stall triggers here";
  // Real pressure may be reported too (other work runs on this machine), so
  // only the arrival of the injected kind is awaited.
  EXPECT_EQ(1, ScopedMemoryPressureForTesting::inject(kMemoryPressureCritical));
  // Waiting for a count could be satisfied by a real warning that arrived first.
  inbox.WaitForKind(kMemoryPressureCritical);
  source.reset();
}

}  // namespace
}  // namespace platform::dispatch
