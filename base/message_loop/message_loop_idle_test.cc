// An idle message loop makes no wake-ups: a base::Thread with an IO loop
// that has nothing to do blocks in its run loop's epoll_wait and stays
// there. Counted with the run loop's own counters, read from the test
// thread; the intervals are measured by the loop itself (a delayed task) or
// are bounded waits for an event that never comes, never sleeps to
// synchronise.

#include <atomic>
#include <memory>

#include "base/bind.h"
#include "base/location.h"
#include "base/message_loop/message_loop.h"
#include "base/synchronization/waitable_event.h"
#include "base/threading/thread.h"
#include "base/time/time.h"
#include "gtest/gtest.h"
#include "platform/runloop/observer.h"
#include "platform/runloop/run_loop.h"

namespace base {
namespace {

class IdleIoThreadTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(thread_.StartWithOptions(Thread::Options(MessageLoop::TYPE_IO, 0)));
    ASSERT_TRUE(thread_.WaitUntilThreadStarted());
    // The thread's run loop, and a count of the times it is about to block.
    WaitableEvent ready(false, false);
    thread_.task_runner()->PostTask(FROM_HERE, Bind([this, &ready] {
                                      platform::RunLoop& loop = platform::RunLoop::current();
                                      run_loop_ = loop.shared_from_this();
                                      sleep_counter_ = platform::Observer::create(
                                          platform::kActivityBeforeWaiting, true, 0,
                                          [this](platform::Observer&, platform::Activity) { ++sleeps_; });
                                      loop.addObserver(sleep_counter_, platform::kCommonModes);
                                      ready.Signal();
                                    }));
    ready.Wait();
  }
  void TearDown() override {
    WaitableEvent removed(false, false);
    thread_.task_runner()->PostTask(FROM_HERE, Bind([this, &removed] {
                                      run_loop_->removeObserver(sleep_counter_, platform::kCommonModes);
                                      sleep_counter_.reset();
                                      removed.Signal();
                                    }));
    removed.Wait();
    thread_.Stop();
  }

  Thread thread_{"idle.io"};
  std::shared_ptr<platform::RunLoop> run_loop_;
  std::shared_ptr<platform::Observer> sleep_counter_;  // IO thread only
  std::atomic<int> sleeps_{0};
};

// From a task that posts a delayed task to the moment that task runs, the
// loop sleeps once and wakes once: for the delayed task. The interval is the
// loop's own timer.
TEST_F(IdleIoThreadTest, SleepsOnceAndWakesOnlyForItsDelayedTask) {
  const TimeDelta delay = TimeDelta::FromMilliseconds(300);
  struct Reading {
    uint64_t wake_ups = 0;
    int sleeps = 0;
    TimeTicks at;
  };
  Reading posted, ran;
  WaitableEvent done(false, false);
  thread_.task_runner()->PostTask(
      FROM_HERE, Bind([&] {
        posted = {run_loop_->wakeUpsForTesting(), sleeps_.load(), TimeTicks::Now()};
        MessageLoop::current()->task_runner()->PostDelayedTask(FROM_HERE, Bind([&] {
                                                                 ran = {run_loop_->wakeUpsForTesting(),
                                                                        sleeps_.load(), TimeTicks::Now()};
                                                                 done.Signal();
                                                               }),
                                                               delay);
      }));
  done.Wait();
  EXPECT_GE(ran.at - posted.at, delay);
  EXPECT_EQ(ran.sleeps - posted.sleeps, 1);
  EXPECT_EQ(ran.wake_ups - posted.wake_ups, 1u);
}

// With nothing queued and no delayed task, the loop blocks and returns from
// epoll_wait no more while the test waits for an event that never comes.
TEST_F(IdleIoThreadTest, StaysBlockedWithNothingToDo) {
  // A task that marks the loop busy, so that the next sleep is the one
  // after it: the loop is idle from then on.
  WaitableEvent asleep(true, false);
  auto announce = std::make_shared<std::shared_ptr<platform::Observer>>();
  thread_.task_runner()->PostTask(FROM_HERE, Bind([&asleep, announce, this] {
                                    *announce = platform::Observer::create(
                                        platform::kActivityBeforeWaiting, false, 0,
                                        [&asleep](platform::Observer&, platform::Activity) { asleep.Signal(); });
                                    run_loop_->addObserver(*announce, platform::kCommonModes);
                                  }));
  asleep.Wait();
  const uint64_t returns = run_loop_->waitReturnsForTesting();
  const uint64_t wake_ups = run_loop_->wakeUpsForTesting();
  const int sleeps = sleeps_.load();

  WaitableEvent never(true, false);
  EXPECT_FALSE(never.TimedWait(TimeDelta::FromMilliseconds(300)));

  EXPECT_EQ(run_loop_->waitReturnsForTesting(), returns);
  EXPECT_EQ(run_loop_->wakeUpsForTesting(), wake_ups);
  EXPECT_EQ(sleeps_.load(), sleeps);
  thread_.task_runner()->PostTask(FROM_HERE, Bind([announce] { announce->reset(); }));
}

}  // namespace
}  // namespace base
