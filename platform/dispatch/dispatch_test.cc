// Serial queues, semaphores, timer sources and the main queue.

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/main_queue.h"
#include "platform/dispatch/semaphore.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/dispatch/timer_source.h"
#include "platform/runloop/run_loop.h"

namespace platform::dispatch {
namespace {

using std::chrono::milliseconds;

// Waits (yielding, bounded) until `condition` holds; for conditions that
// other threads make true at a moment the test cannot drive.
template <typename F>
bool Eventually(F condition) {
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(SerialQueueTest, RunsInOrderOneAtATimeAndSyncWaits) {
  auto queue = SerialQueue::create("test.serial.queue.long.label");
  std::vector<int> order;
  std::atomic<int> running{0};
  bool overlapped = false;
  std::vector<std::thread> producers;
  for (int i = 0; i < 100; ++i) {
    queue->async([&, i] {
      if (running.fetch_add(1) != 0) overlapped = true;
      order.push_back(i);
      running.fetch_sub(1);
    });
  }
  bool on_queue = false;
  queue->sync([&] { on_queue = queue->isCurrent(); });
  EXPECT_TRUE(on_queue);
  EXPECT_FALSE(queue->isCurrent());
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_FALSE(overlapped);

  char name[32] = {};
  queue->sync([&] { pthread_getname_np(pthread_self(), name, sizeof name); });
  EXPECT_STREQ(name, "test.serial.que");
}

TEST(SerialQueueTest, SyncFromItsOwnThreadRunsInlineAndThrowsDoNotStopTheQueue) {
  auto queue = SerialQueue::create("q");
  int inner = 0;
  queue->sync([&] { queue->sync([&] { inner = 1; }); });
  EXPECT_EQ(inner, 1);
  queue->async([] { throw std::runtime_error("boom"); });
  // A throwing block is reported and dropped; sync still returns.
  queue->sync([] { throw std::runtime_error("sync boom"); });
  int after = 0;
  queue->sync([&] { after = 1; });
  EXPECT_EQ(after, 1);
}

TEST(SerialQueueTest, DestructionRunsWhatIsQueuedAndMayHappenInsideABlock) {
  std::atomic<int> ran{0};
  {
    // The gate outlives the queue, whose destruction waits for the block
    // still returning from gate.wait().
    Semaphore gate(0);
    auto queue = SerialQueue::create("q");
    queue->async([&] { gate.wait(); });
    for (int i = 0; i < 10; ++i) queue->async([&] { ran.fetch_add(1); });
    gate.signal();
  }
  EXPECT_EQ(ran.load(), 10);

  // The last reference dropped by the queue's own block.
  auto queue = SerialQueue::create("q");
  Semaphore done(0);
  SerialQueue* raw = queue.get();
  raw->async([q = std::move(queue), &done]() mutable {
    q.reset();
    done.signal();
  });
  done.wait();
}

TEST(SemaphoreTest, Permits) {
  Semaphore s(1);
  EXPECT_TRUE(s.tryWait());
  EXPECT_FALSE(s.tryWait());
  EXPECT_FALSE(s.waitFor(milliseconds(0)));
  s.signal();
  EXPECT_TRUE(s.waitFor(milliseconds(0)));
  std::thread t([&] { s.signal(); });
  s.wait();
  t.join();
  EXPECT_FALSE(s.tryWait());
}

TEST(TimerSourceTest, NextGridPoint) {
  TimePoint start{std::chrono::seconds(100)};
  Duration i = milliseconds(10);
  struct Case {
    const char* name;
    Duration now_after_start;
    Duration expected_after_start;
  } cases[] = {
      {"before the start", -milliseconds(5), Duration::zero()},
      {"at the start", Duration::zero(), milliseconds(10)},
      {"mid period", milliseconds(3), milliseconds(10)},
      {"on a later point", milliseconds(30), milliseconds(40)},
      {"many periods missed", milliseconds(1005), milliseconds(1010)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NextGridPoint(start, i, start + c.now_after_start), start + c.expected_after_start);
  }
}

TEST(TimerSourceTest, StartsOnResumeAndCoalescesFiresWhileTheHandlerIsBusy) {
  auto queue = SerialQueue::create("timer");
  std::atomic<int> runs{0};
  Semaphore first_run(0);
  Semaphore release(0);
  // When each run began, and when the first (the blocked one) returned; only
  // the queue's thread writes them, and the test reads them once drained.
  std::vector<TimePoint> starts;
  TimePoint first_return;
  auto timer = TimerSource::create(queue, Duration::zero(), milliseconds(1), [&] {
    starts.push_back(std::chrono::steady_clock::now());
    if (runs.fetch_add(1) == 0) {
      first_run.signal();
      release.wait();
      first_return = std::chrono::steady_clock::now();
    }
  });
  EXPECT_FALSE(timer->isRunning()) << "created suspended";
  timer->resume();
  timer->resume();  // a second resume is ignored, not an imbalance
  EXPECT_TRUE(timer->isRunning());
  first_run.wait();
  ASSERT_TRUE(Eventually([&] { return timer->coalescedFires() >= 5; }));
  release.signal();
  ASSERT_TRUE(Eventually([&] { return runs.load() >= 3; }));
  timer->suspend();
  EXPECT_FALSE(timer->isRunning());
  queue->drain();
  // The fires missed while the first run blocked were folded into it, not
  // queued as a burst: the next run waits for the next point of the grid,
  // so within one interval of the blocked run's return at most one run
  // begins, however late the machine runs the queue.
  int soon_after = 0;
  for (TimePoint t : starts) soon_after += t >= first_return && t <= first_return + milliseconds(1);
  EXPECT_LE(soon_after, 1);

  timer->resume();
  EXPECT_TRUE(timer->isRunning());
  timer->cancel();
  queue->drain();
}

// The queue's thread waits for its timers' deadlines itself: a timer due
// soon, started while the thread waits for one due in an hour, and a block
// queued meanwhile, are both served without waiting for that hour.
TEST(TimerSourceTest, ASoonerTimerOrABlockCutsTheQueuesLongWaitShort) {
  auto queue = SerialQueue::create("timers");
  std::atomic<int> far_runs{0};
  auto far = TimerSource::create(queue, std::chrono::hours(1), std::chrono::hours(1), [&] { far_runs++; });
  far->resume();
  queue->drain();  // the thread now waits for the far deadline
  Semaphore block_ran(0);
  queue->async([&] { block_ran.signal(); });
  ASSERT_TRUE(block_ran.waitFor(std::chrono::seconds(10)));
  Semaphore fired(0);
  std::atomic<int> soon_runs{0};
  auto soon = TimerSource::create(queue, milliseconds(1), milliseconds(1), [&] {
    if (soon_runs.fetch_add(1) == 2) fired.signal();
  });
  soon->resume();
  EXPECT_TRUE(fired.waitFor(std::chrono::seconds(10)));
  soon->suspend();
  EXPECT_EQ(far_runs.load(), 0);
}

TEST(TimerSourceTest, CancelAndDestroyStopTheHandlerEvenFromInsideIt) {
  auto queue = SerialQueue::create("timer");
  std::atomic<int> runs{0};
  std::unique_ptr<TimerSource> timer;
  timer = TimerSource::create(queue, Duration::zero(), milliseconds(1), [&] {
    runs.fetch_add(1);
    timer.reset();  // the handler destroys its own timer
  });
  timer->resume();
  ASSERT_TRUE(Eventually([&] { return runs.load() == 1; }));
  queue->drain();
  ASSERT_TRUE(Eventually([&] {
    int n = 0;
    queue->sync([&] { n = timer == nullptr; });
    return n == 1;
  }));
  EXPECT_EQ(runs.load(), 1);

  auto cancelled = TimerSource::create(queue, Duration::zero(), milliseconds(1), [&] { runs.fetch_add(100); });
  cancelled->cancel();
  cancelled->resume();
  EXPECT_FALSE(cancelled->isRunning());
  cancelled.reset();
  queue->drain();
  EXPECT_EQ(runs.load(), 1);
}

TEST(MainQueueTest, SyncFromAnotherThreadRunsOnTheMainLoopAndAfterRunsLater) {
  RunLoop& main = RunLoop::main();
  ASSERT_TRUE(main.isCurrent()) << "the test body runs on the process's first thread";
  bool ran_on_main = false;
  bool inline_ran = false;
  SyncMain([&] { inline_ran = true; });
  EXPECT_TRUE(inline_ran) << "on the main thread it runs at once";
  // A run of a mode with nothing in it returns at once; this keeps it open.
  auto keep_open = main.scheduleTimer(std::chrono::hours(1), Duration::zero(), [](Timer&) {});

  std::thread worker([&] {
    SyncMain([&] { ran_on_main = RunLoop::main().isCurrent(); });
    AfterMain(milliseconds(1), [&] { main.stop(); });
  });
  main.run(kDefaultMode, std::chrono::seconds(10));
  worker.join();
  EXPECT_TRUE(ran_on_main);

  bool async_ran = false;
  AsyncMain([&] {
    async_ran = true;
    main.stop();
  });
  main.run(kDefaultMode, std::chrono::seconds(10));
  EXPECT_TRUE(async_ran);
}

}  // namespace
}  // namespace platform::dispatch
