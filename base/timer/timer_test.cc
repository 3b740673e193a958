/*
 * Runs one-shot and repeating timers on a message loop that reads virtual time, so firing moments
 * can be compared exactly. Each fixture test starts a timer, lets RunFor drive the loop for a set
 * span, then checks how often or when the user task ran. The last test instead owns a
 * shorter-lived loop, to cover a task destroyed before it runs.
 */
#include "base/timer/timer.h"

#include <memory>
#include <vector>

#include "base/bind.h"
#include "base/message_loop/message_loop.h"
#include "base/run_loop.h"
#include "base/test/virtual_time.h"
#include "gtest/gtest.h"

namespace base {
namespace {

class TimerTest : public testing::Test {
 public:
  TimerTest() { loop_.SetTickClockForTesting(&time_); }
  TimeDelta Elapsed() { return time_.NowTicks() - start_; }
  // The quit closure is itself a delayed task, so timer tasks due before d run first.
  void RunFor(TimeDelta d) {
    loop_.PostDelayedTask(FROM_HERE, MessageLoop::QuitWhenIdleClosure(), d);
    loop_.Run();
  }
  MessageLoop loop_;
  VirtualTime time_;
  // Must stay below time_: members are initialized in declaration order and this one reads the
  // clock.
  TimeTicks start_ = time_.NowTicks();
};

TEST_F(TimerTest, OneShotFiresOnceAtItsDelay) {
  OneShotTimer timer;
  timer.SetTickClockForTesting(&time_);
  std::vector<TimeDelta> fired;
  timer.Start(FROM_HERE, TimeDelta::FromMilliseconds(20), Bind([](std::vector<TimeDelta>* f, TimerTest* t) {
                f->push_back(t->Elapsed());
              }, &fired, this));
  EXPECT_TRUE(timer.IsRunning());
  RunFor(TimeDelta::FromMilliseconds(50));
  ASSERT_EQ(1u, fired.size());
  EXPECT_EQ(TimeDelta::FromMilliseconds(20), fired[0]);
  // A one-shot timer is stopped before its user task runs, so it is already idle here.
  EXPECT_FALSE(timer.IsRunning());
}

TEST_F(TimerTest, ResetToALaterTimeReusesTheTaskAndDoesNotFireEarly) {
  OneShotTimer timer;
  timer.SetTickClockForTesting(&time_);
  std::vector<TimeDelta> fired;
  timer.Start(FROM_HERE, TimeDelta::FromMilliseconds(20), Bind([](std::vector<TimeDelta>* f, TimerTest* t) {
                f->push_back(t->Elapsed());
              }, &fired, this));
  // At 10 ms, push the deadline to 30 ms.
  loop_.PostDelayedTask(FROM_HERE, Bind(&Timer::Reset, Unretained(&timer)), TimeDelta::FromMilliseconds(10));
  RunFor(TimeDelta::FromMilliseconds(50));
  ASSERT_EQ(1u, fired.size());
  // Reset at 10 ms wants 30 ms, later than the scheduled 20 ms, so the posted task is kept. It
  // wakes at 20 ms, finds 10 ms remaining and posts itself again without calling the user task.
  EXPECT_EQ(TimeDelta::FromMilliseconds(30), fired[0]);
}

TEST_F(TimerTest, RepeatingFiresEveryDelayUntilStopped) {
  RepeatingTimer timer;
  timer.SetTickClockForTesting(&time_);
  int fires = 0;
  timer.Start(FROM_HERE, TimeDelta::FromMilliseconds(10), Bind([](int* n, Timer* t) {
                // The next round is already posted when the user task runs; Stop makes that round
                // return without firing.
                if (++*n == 3) t->Stop();
              }, &fires, &timer));
  RunFor(TimeDelta::FromMilliseconds(100));
  EXPECT_EQ(3, fires);
  // The retained task restarts on Reset.
  timer.Reset();
  // The round left over from Stop has run by now, so Reset posts a new task. It fires at 10 ms,
  // and 15 ms ends before a second firing at 20 ms.
  RunFor(TimeDelta::FromMilliseconds(15));
  EXPECT_EQ(4, fires);
}

// Two paths are covered. The stopped timer's task still runs but finds is_running_ false; the
// destroyed timer has cleared the task's back pointer, so the task never touches the timer.
TEST_F(TimerTest, StoppedOrDestroyedBeforeFiringNeverRuns) {
  int fires = 0;
  OneShotTimer stopped;
  stopped.Start(FROM_HERE, TimeDelta::FromMilliseconds(5), Bind([](int* n) { ++*n; }, &fires));
  stopped.Stop();
  auto destroyed = std::make_unique<OneShotTimer>();
  destroyed->Start(FROM_HERE, TimeDelta::FromMilliseconds(5), Bind([](int* n) { ++*n; }, &fires));
  destroyed.reset();
  RunFor(TimeDelta::FromMilliseconds(20));
  EXPECT_EQ(0, fires);
}

TEST_F(TimerTest, UserTaskMayDeleteItsTimer) {
  auto timer = std::make_unique<RepeatingTimer>();
  int fires = 0;
  timer->Start(FROM_HERE, TimeDelta::FromMilliseconds(5), Bind([](std::unique_ptr<RepeatingTimer>* t, int* n) {
                 ++*n;
                 // Destroys the timer inside its own callback. This works because RunScheduledTask
                 // runs a copy of the closure and touches no member afterwards; the destructor
                 // abandons the round already posted, so the count stays at 1.
                 t->reset();
               }, &timer, &fires));
  RunFor(TimeDelta::FromMilliseconds(30));
  EXPECT_EQ(1, fires);
  EXPECT_EQ(nullptr, timer);
}

TEST(TimerLoopTest, TaskDyingWithItsLoopStopsTheTimer) {
  OneShotTimer timer;
  {
    MessageLoop loop;
    timer.Start(FROM_HERE, TimeDelta::FromSeconds(10), Closure(Bind([] {})));
    EXPECT_TRUE(timer.IsRunning());
  }
  // Destroying the loop deletes the pending task, whose cell calls AbandonAndStop on the timer.
  // The timer is declared outside the block so that it outlives the loop.
  EXPECT_FALSE(timer.IsRunning());
}

}  // namespace
}  // namespace base
