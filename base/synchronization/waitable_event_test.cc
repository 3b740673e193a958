/*
 * Checks WaitableEvent's automatic and manual reset, its wake-up order and signals that race a
 * time-out, then two ConditionVariable behaviours. Where the order or number of waiters matters, a
 * test first spins through the peer until its threads are queued, so the next Signal meets real
 * waiters instead of racing their start. Waits with a zero time-out act as polls: they report the
 * signal without blocking and, under automatic reset, also take it.
 */
#include "base/synchronization/waitable_event.h"

#include <atomic>
#include <thread>

#include "base/synchronization/condition_variable.h"
#include "base/threading/platform_thread.h"
#include "gtest/gtest.h"

namespace base {

class WaitableEventTestPeer {
 public:
  // Takes the kernel's own lock because other threads may be changing the queue. The result is a
  // snapshot and can be stale once the lock is released.
  static size_t WaiterCount(WaitableEvent* event) {
    AutoLock lock(event->kernel_->lock_);
    return event->kernel_->waiters_.size();
  }
  // Spins (yielding, no sleeps) until `count` waiters are queued.
  static void AwaitWaiters(WaitableEvent* event, size_t count) {
    while (WaiterCount(event) != count) PlatformThread::YieldCurrentThread();
  }
};

namespace {

TEST(WaitableEventTest, AutoResetConsumesTheSignal) {
  // The arguments are manual reset, then initially signalled, so the first wait succeeds at once
  // and its 10 seconds are only an upper bound.
  WaitableEvent event(false, true);
  EXPECT_TRUE(event.TimedWait(TimeDelta::FromSeconds(10)));
  EXPECT_FALSE(event.TimedWait(TimeDelta()));
  event.Signal();
  event.Signal();  // a second signal does not accumulate
  EXPECT_TRUE(event.TimedWait(TimeDelta()));
  EXPECT_FALSE(event.TimedWait(TimeDelta()));
}

TEST(WaitableEventTest, ManualResetStaysSignalled) {
  WaitableEvent event(true, false);
  EXPECT_FALSE(event.TimedWait(TimeDelta()));
  event.Signal();
  event.Wait();
  EXPECT_TRUE(event.TimedWait(TimeDelta()));
}

TEST(WaitableEventTest, AutoResetSignalWakesTheFirstWaiterOnly) {
  WaitableEvent event(false, false);
  std::atomic<int> woken{0};
  std::atomic<int> first_woken{0};
  auto wait = [&](int id) {
    event.Wait();
    int expected = 0;
    // Succeeds only while first_woken is still 0, so the id of the earliest thread to get here
    // sticks.
    first_woken.compare_exchange_strong(expected, id);
    ++woken;
  };
  std::thread first(wait, 1);
  // Thread 1 must be queued before thread 2 starts; otherwise either could be at the head and the
  // check for id 1 would fail at random.
  WaitableEventTestPeer::AwaitWaiters(&event, 1);
  std::thread second(wait, 2);
  WaitableEventTestPeer::AwaitWaiters(&event, 2);
  event.Signal();
  first.join();
  EXPECT_EQ(1, first_woken.load());
  EXPECT_EQ(1, woken.load());
  EXPECT_EQ(1u, WaitableEventTestPeer::WaiterCount(&event));
  event.Signal();
  second.join();
  EXPECT_EQ(2, woken.load());
}

TEST(WaitableEventTest, ManualResetSignalWakesEveryWaiter) {
  WaitableEvent event(true, false);
  std::thread a([&] { event.Wait(); });
  std::thread b([&] { event.Wait(); });
  WaitableEventTestPeer::AwaitWaiters(&event, 2);
  event.Signal();
  a.join();
  b.join();
  EXPECT_EQ(0u, WaitableEventTestPeer::WaiterCount(&event));
}

TEST(WaitableEventTest, SignalRacingATimeOutIsNeverLost) {
  // Many short waits race signals; every signal is either taken by a wait or
  // left on the event for the final check.
  for (int round = 0; round < 200; ++round) {
    WaitableEvent event(false, false);
    bool got = false;
    // The time-outs run from 0 to 49 microseconds, four times over the 200 rounds, so the signal
    // can land before, during or after the wait. The plain bool is read only after the join.
    std::thread waiter([&] { got = event.TimedWait(TimeDelta::FromMicroseconds(round % 50)); });
    event.Signal();
    waiter.join();
    if (!got) {
      EXPECT_TRUE(event.TimedWait(TimeDelta())) << "round " << round;
    }
  }
}

TEST(ConditionVariableTest, RelativeTimeSplitsSecondsAndNanoseconds) {
  timespec ts = ConditionVariable::RelativeTimeSpec(TimeDelta::FromMicroseconds(1'500'000));
  EXPECT_EQ(1, ts.tv_sec);
  EXPECT_EQ(500'000'000, ts.tv_nsec);
}

TEST(ConditionVariableTest, BroadcastReleasesAWaiter) {
  Lock lock;
  ConditionVariable cv(&lock);
  bool ready = false;
  std::thread t([&] {
    AutoLock l(lock);
    ready = true;
    cv.Broadcast();
  });
  {
    // If the thread has already broadcast, ready is true and the wait is skipped; a bare Wait
    // would then block for good.
    AutoLock l(lock);
    while (!ready) cv.Wait();
  }
  t.join();
  // A timed wait with nothing to wake it returns after its time-out.
  AutoLock l(lock);
  cv.TimedWait(TimeDelta::FromMicroseconds(1));
}

}  // namespace
}  // namespace base
