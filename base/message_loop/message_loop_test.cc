/*
 * Tests the message loop from two sides. One fixture gives it a pump that never blocks and a clock
 * that moves only when told, and mostly calls DoWork and DoDelayedWork by hand, so wake-ups, timer
 * requests and clock reads can be counted exactly. The other runs ordering, nesting, quitting and
 * destruction on the default and IO pumps with a virtual clock. Both create the loop unbound and
 * bind it on the test thread before running it. A last test covers the run histogram, which
 * depends on a process-wide switch.
 */
#include "base/message_loop/message_loop.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/bind.h"
#include "base/memory/ref_counted.h"
#include "base/memory/weak_ptr.h"
#include "base/metrics/histogram_samples.h"
#include "base/metrics/statistics_recorder.h"
#include "base/run_loop.h"
#include "base/test/virtual_time.h"
#include "base/thread_task_runner_handle.h"
#include "base/threading/platform_thread.h"
#include "gtest/gtest.h"
#include "platform/runloop/observer.h"
#include "platform/runloop/run_loop.h"
#include "platform/runloop/source.h"

namespace base {
namespace {

void Append(std::vector<std::string>* order, const std::string& what) { order->push_back(what); }

// A pump the test drives by hand; records what the loop asks of it.
class FakePump : public MessagePump {
 public:
  // Each pass offers one immediate and one delayed step, and asks for idle work only when neither
  // did anything. A quit made by a task is noticed after the pass, so the delayed step still gets
  // its turn. A quit requested before Run is forgotten, because the flag is cleared on entry.
  void Run(Delegate* delegate) override {
    quit_ = false;
    while (!quit_) {
      bool did_work = delegate->DoWork();
      TimeTicks next;
      did_work |= delegate->DoDelayedWork(&next);
      if (!did_work && !delegate->DoIdleWork()) {
        // Nothing to do: a driven test never blocks; idle without a quit
        // request means the test forgot one.
        if (!quit_) ADD_FAILURE() << "idle without quit";
        break;
      }
    }
  }
  void Quit() override { quit_ = true; }
  void ScheduleWork() override {
    ++schedule_work_calls;
    // Once: taken out before it runs.
    auto hook = std::move(on_schedule_work);
    // A moved-from std::function has an unspecified value, so it is emptied explicitly; otherwise
    // a later wake-up might run the hook again.
    on_schedule_work = nullptr;
    if (hook) hook();
  }
  void ScheduleDelayedWork(const TimeTicks& t) override { delayed_times.push_back(t); }

  int schedule_work_calls = 0;
  std::vector<TimeTicks> delayed_times;
  // Runs inside the next ScheduleWork, on the posting thread.
  std::function<void()> on_schedule_work;

 private:
  bool quit_ = false;
};

// Counts the clock readings; time moves only when told.
class CountingClock : public TickClock {
 public:
  TimeTicks NowTicks() override {
    ++reads;
    return now;
  }
  // Starts above zero, because a zero TimeTicks counts as null.
  TimeTicks now = TimeTicks::FromInternalValue(1'000'000);
  int reads = 0;
};

class FakePumpLoopTest : public testing::Test {
 protected:
  FakePumpLoopTest() {
    // Unretained is enough because the fixture owns the loop and so outlives the callback. The
    // tests touch pump_ only after binding, when the factory has filled it in.
    loop_ = MessageLoop::CreateUnbound(MessageLoop::TYPE_CUSTOM, Bind(&FakePumpLoopTest::MakePump, Unretained(this)));
    loop_->SetTickClockForTesting(&clock_);
  }
  scoped_ptr<MessagePump> MakePump() {
    auto pump = std::make_unique<FakePump>();
    pump_ = pump.get();
    return pump;
  }
  // A zero delay, the default, makes the task immediate. The task holds only the address of
  // order_, so the vector must exist whenever a task runs.
  void Post(const std::string& what, TimeDelta delay = TimeDelta()) {
    loop_->task_runner()->PostDelayedTask(FROM_HERE, Bind(&Append, &order_, what), delay);
  }

  CountingClock clock_;
  // Borrowed: the loop owns the pump, so this pointer dangles once loop_ is reset.
  FakePump* pump_ = nullptr;
  std::vector<std::string> order_;
  // Declared last so that it is destroyed first, while the clock and the vector its tasks point to
  // still exist.
  std::unique_ptr<MessageLoop> loop_;
};

TEST_F(FakePumpLoopTest, PostingBeforeBindingWakesThePumpOnceAtBinding) {
  EXPECT_FALSE(loop_->task_runner()->RunsTasksOnCurrentThread());
  Post("a");
  Post("b");
  loop_->BindToCurrentThread();
  // Neither post had a pump to wake, so binding makes up for both with a single call.
  EXPECT_EQ(1, pump_->schedule_work_calls);
  EXPECT_TRUE(loop_->task_runner()->RunsTasksOnCurrentThread());
  bool on_other_thread = true;
  // The join comes before the check, so the plain bool is read only after the other thread has
  // written it.
  std::thread([&] { on_other_thread = loop_->task_runner()->RunsTasksOnCurrentThread(); }).join();
  EXPECT_FALSE(on_other_thread);
}

TEST_F(FakePumpLoopTest, BurstOfPostsWakesThePumpOnceUntilTheQueueDrains) {
  loop_->BindToCurrentThread();
  Post("a");
  Post("b");
  Post("c");
  // The first post asks for the wake-up; the other two rely on it, since the loop has not yet
  // found the queue empty.
  EXPECT_EQ(1, pump_->schedule_work_calls);
  // The loop takes all three, then finds the incoming queue empty.
  while (loop_->DoWork()) {
  }
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), order_);
  // The DoWork call that returned false found the queue empty, so the next post has to wake the
  // pump again and the count goes from 1 to 2.
  Post("d");
  EXPECT_EQ(2, pump_->schedule_work_calls);
}

// Waking the pump can be a system call (a write to the sleeping loop's
// eventfd); made while the queue's lock is held, it held up every other post
// and the loop's own reload, which then slept on the lock and had to be woken
// again. Another thread's post made while a wake-up is under way completes
// without waiting for it.
TEST_F(FakePumpLoopTest, WakingThePumpHoldsUpNoOtherPost) {
  loop_->BindToCurrentThread();
  std::mutex mutex;
  std::condition_variable posted;
  bool done = false;
  bool finished_during_wake_up = false;
  std::thread other;
  // Runs inside the wake-up made by posting "a". It starts a second thread that posts "b" and
  // reports back. If the queue's lock were still held here, "b" could not finish, the wait would
  // time out and the result would be false.
  pump_->on_schedule_work = [&] {
    other = std::thread([&] {
      Post("b");
      std::lock_guard lock(mutex);
      done = true;
      posted.notify_one();
    });
    // Bounded only so that the fault shows as a failure instead of a hang.
    std::unique_lock lock(mutex);
    // The predicate covers a notification sent before the wait begins: done is already true then,
    // and the wait returns at once.
    finished_during_wake_up = posted.wait_for(lock, std::chrono::seconds(10), [&] { return done; });
  };
  Post("a");
  // Joined outside the hook, so that even a post stuck behind the wake-up can finish once the hook
  // returns. The thread uses locals of this test and must end before they do.
  other.join();
  EXPECT_TRUE(finished_during_wake_up);
  // "b" arrived while the wake-up for "a" was pending, so it asked for none of its own.
  EXPECT_EQ(1, pump_->schedule_work_calls);
  while (loop_->DoWork()) {
  }
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), order_);
}

TEST_F(FakePumpLoopTest, DelaysBelowOneMicrosecondAreImmediate) {
  loop_->BindToCurrentThread();
  struct Case {
    const char* name;
    TimeDelta delay;
    bool immediate;
  } cases[] = {{"zero", TimeDelta(), true},
               {"negative", TimeDelta::FromMicroseconds(-5), true},
               {"one microsecond", TimeDelta::FromMicroseconds(1), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    order_.clear();
    Post(c.name, c.delay);
    // In the one-microsecond case DoWork only moves the task to the delayed queue and reports no
    // work. The clock stands still, so the task never comes due, and it alone arms the timer.
    EXPECT_EQ(c.immediate, loop_->DoWork());
    EXPECT_EQ(c.immediate ? 1u : 0u, order_.size());
  }
  ASSERT_EQ(1u, pump_->delayed_times.size());
  EXPECT_EQ(clock_.now + TimeDelta::FromMicroseconds(1), pump_->delayed_times[0]);
}

TEST_F(FakePumpLoopTest, MaxDelaySaturatesInsteadOfWrapping) {
  loop_->BindToCurrentThread();
  Post("never", TimeDelta::Max());
  loop_->DoWork();
  ASSERT_EQ(1u, pump_->delayed_times.size());
  // Plain 64-bit addition of a positive time and the maximum delay would wrap to a negative time,
  // which would look long overdue.
  EXPECT_TRUE(pump_->delayed_times[0].is_max());
}

TEST_F(FakePumpLoopTest, ShorterDelayRearmsTheTimerLongerDoesNot) {
  loop_->BindToCurrentThread();
  Post("mid", TimeDelta::FromSeconds(2));
  Post("late", TimeDelta::FromSeconds(3));
  Post("early", TimeDelta::FromSeconds(1));
  // One call sorts in all three tasks, as none is immediate and able to end the step early. "mid"
  // arms the timer for 2 s, "late" at 3 s changes nothing, and "early" at 1 s becomes the next due
  // and arms it again: two requests.
  loop_->DoWork();
  ASSERT_EQ(2u, pump_->delayed_times.size());
  EXPECT_EQ(clock_.now + TimeDelta::FromSeconds(2), pump_->delayed_times[0]);
  EXPECT_EQ(clock_.now + TimeDelta::FromSeconds(1), pump_->delayed_times[1]);
}

TEST_F(FakePumpLoopTest, DelayedTasksRunByRunTimeThenPostingOrder) {
  loop_->BindToCurrentThread();
  // Equal run times keep posting order; an earlier run time posted later
  // runs first.
  Post("x at 5", TimeDelta::FromSeconds(5));
  Post("y at 5", TimeDelta::FromSeconds(5));
  Post("z at 4", TimeDelta::FromSeconds(4));
  loop_->DoWork();
  // Puts all three tasks past due at once, so only the queue's order decides: 4 s first, then the
  // two at 5 s as they were posted.
  clock_.now += TimeDelta::FromSeconds(10);
  TimeTicks next;
  while (loop_->DoDelayedWork(&next)) {
  }
  EXPECT_EQ((std::vector<std::string>{"z at 4", "x at 5", "y at 5"}), order_);
}

TEST_F(FakePumpLoopTest, OverdueDelayedTasksReadTheClockOnce) {
  loop_->BindToCurrentThread();
  for (int i = 0; i < 5; ++i) Post("t" + std::to_string(i), TimeDelta::FromMilliseconds(10 + i));
  loop_->DoWork();
  clock_.now += TimeDelta::FromSeconds(1);
  // Working out the run times has read the clock too, so counting starts afresh here.
  clock_.reads = 0;
  TimeTicks next;
  int ran = 0;
  while (loop_->DoDelayedWork(&next)) ++ran;
  // The tasks fall due 10 to 14 ms after posting and the clock is now a full second on. The first
  // step reads that time and keeps it in the loop; the other four are already due by the kept
  // value, so five tasks cost one reading.
  EXPECT_EQ(5, ran);
  EXPECT_EQ(1, clock_.reads);
  EXPECT_TRUE(next.is_null() || next <= clock_.now);
}

TEST_F(FakePumpLoopTest, PostAfterDestructionFailsAndDestroysOnThePostingThread) {
  loop_->BindToCurrentThread();
  // This reference keeps the task runner alive after the loop is gone, so the later post reaches a
  // closed queue and not a deleted object.
  scoped_refptr<SingleThreadTaskRunner> runner = loop_->task_runner();
  loop_.reset();
  struct Witness : RefCountedThreadSafe<Witness> {
    PlatformThreadId* destroyed_on;
    explicit Witness(PlatformThreadId* p) : destroyed_on(p) {}
    ~Witness() { *destroyed_on = PlatformThread::CurrentId(); }
  };
  PlatformThreadId destroyed_on = 0;
  PlatformThreadId poster = 0;
  std::thread([&] {
    poster = PlatformThread::CurrentId();
    scoped_refptr<Witness> witness(new Witness(&destroyed_on));
    Closure task = Bind([](scoped_refptr<Witness>) { ADD_FAILURE() << "ran"; }, witness);
    // Leaves the closure as the only holder of the witness. When the refused post returns and the
    // closure goes out of scope, the witness dies on this thread; a copy kept elsewhere would
    // leave destroyed_on at 0 here.
    witness = nullptr;
    EXPECT_FALSE(runner->PostTask(FROM_HERE, task));
  }).join();
  EXPECT_EQ(poster, destroyed_on);
}

TEST_F(FakePumpLoopTest, QuitWhenIdleRunsQueuedTasksFirst) {
  loop_->BindToCurrentThread();
  Post("1");
  Post("2");
  Post("3");
  // Asks for a quit only once the loop is idle, so "4", posted after it, still runs before Run
  // returns.
  loop_->task_runner()->PostTask(FROM_HERE, MessageLoop::QuitWhenIdleClosure());
  Post("4");
  loop_->Run();
  EXPECT_EQ((std::vector<std::string>{"1", "2", "3", "4"}), order_);
}

// Tasks on a real pump --------------------------------------------------------

class RealLoopTest : public testing::TestWithParam<MessageLoop::Type> {
 protected:
  // The empty factory callback leaves the choice of pump to the loop type given as the test
  // parameter.
  RealLoopTest() : loop_(MessageLoop::CreateUnbound(GetParam(), MessageLoop::MessagePumpFactoryCallback())) {
    loop_->BindToCurrentThread();
    loop_->SetTickClockForTesting(&virtual_time_);
  }
  // Declared before loop_ so that it outlives it; the loop keeps only a raw pointer to this clock.
  VirtualTime virtual_time_;
  std::unique_ptr<MessageLoop> loop_;
  std::vector<std::string> order_;
};

TEST_P(RealLoopTest, TaskPostedFromATaskRunsAfterItReturns) {
  loop_->task_runner()->PostTask(FROM_HERE, Bind(
                                                [](MessageLoop* loop, std::vector<std::string>* order) {
                                                  // Posting only queues the task, even on the loop's
                                                  // own thread, so "outer end" is recorded before
                                                  // "inner" can start.
                                                  loop->task_runner()->PostTask(FROM_HERE, Bind(&Append, order, "inner"));
                                                  order->push_back("outer end");
                                                },
                                                loop_.get(), &order_));
  loop_->RunUntilIdle();
  EXPECT_EQ((std::vector<std::string>{"outer end", "inner"}), order_);
  EXPECT_EQ(loop_.get(), MessageLoop::current());
  EXPECT_TRUE(ThreadTaskRunnerHandle::Get() == loop_->task_runner());
}

TEST_P(RealLoopTest, DelayedTasksRunInVirtualTimeAndUndueOnesDieWithTheLoop) {
  TimeTicks start = virtual_time_.NowTicks();
  std::vector<TimeDelta> ran_at;
  // Stores the virtual time elapsed since the start. This clock makes exact comparisons possible:
  // the task posted second, at 10 ms, must give the first entry and the 30 ms task the second.
  auto record = [](std::vector<TimeDelta>* out, VirtualTime* vt, TimeTicks t0) { out->push_back(vt->NowTicks() - t0); };
  loop_->PostDelayedTask(FROM_HERE, Bind(record, &ran_at, &virtual_time_, start), TimeDelta::FromMilliseconds(30));
  loop_->PostDelayedTask(FROM_HERE, Bind(record, &ran_at, &virtual_time_, start), TimeDelta::FromMilliseconds(10));
  loop_->PostDelayedTask(FROM_HERE, MessageLoop::QuitWhenIdleClosure(), TimeDelta::FromMilliseconds(40));
  // Despite its name, this becomes true when the flag bound to the 10-second task is destroyed. It
  // must stay false through the run, which quits at 40 ms with that task still queued, and turn
  // true when the loop goes.
  bool never_destroyed = false;
  struct Flag {
    explicit Flag(bool* d) : destroyed(d) {}
    Flag(const Flag&) = delete;
    bool* destroyed;
    ~Flag() { *destroyed = true; }
  };
  auto flag = std::make_shared<Flag>(&never_destroyed);
  loop_->PostDelayedTask(FROM_HERE, Bind([](std::shared_ptr<Flag>) { ADD_FAILURE() << "ran"; }, flag),
                         TimeDelta::FromSeconds(10));
  // Drops the test's own reference, so the queued task holds the last one.
  flag.reset();
  loop_->Run();
  ASSERT_EQ(2u, ran_at.size());
  EXPECT_EQ(TimeDelta::FromMilliseconds(10), ran_at[0]);
  EXPECT_EQ(TimeDelta::FromMilliseconds(30), ran_at[1]);
  EXPECT_FALSE(never_destroyed);
  loop_.reset();
  EXPECT_TRUE(never_destroyed);
}

TEST_P(RealLoopTest, CrossThreadPostsWakeTheLoop) {
  // The loop has to be woken by the other thread's posts here, not by time moving on.
  virtual_time_.set_auto_advance(false);
  scoped_refptr<SingleThreadTaskRunner> runner = loop_->task_runner();
  std::thread poster([&] {
    // The posting thread only passes the address of order_; the vector is changed by tasks on the
    // loop thread and read after the run, so it needs no lock.
    for (int i = 0; i < 100; ++i) runner->PostTask(FROM_HERE, Bind(&Append, &order_, std::to_string(i)));
    // Posted last from the same thread, so the 100 tasks come before it in the queue, whether or
    // not Run has started yet.
    runner->PostTask(FROM_HERE, MessageLoop::QuitWhenIdleClosure());
  });
  loop_->Run();
  poster.join();
  ASSERT_EQ(100u, order_.size());
  EXPECT_EQ("99", order_.back());
}

TEST_P(RealLoopTest, DestructionCollectsTasksPostedByDestroyedTasks) {
  struct Reposter {
    Reposter(MessageLoop* l, int* d, int n) : loop(l), destroyed(d), depth(n) {}
    Reposter(const Reposter&) = delete;
    MessageLoop* loop;
    int* destroyed;
    int depth;
    ~Reposter() {
      ++*destroyed;
      // Destroying this task posts another one to the same loop.
      if (depth < 3) {
        // The local reference ends with this destructor, leaving the queued task as sole owner.
        // The next Reposter is therefore destroyed only when the loop discards that task.
        auto next = std::make_shared<Reposter>(loop, destroyed, depth + 1);
        loop->PostTask(FROM_HERE, Bind([](std::shared_ptr<Reposter>) {}, next));
      }
    }
  };
  int destroyed = 0;
  {
    auto first = std::make_shared<Reposter>(loop_.get(), &destroyed, 0);
    // The enclosing block then releases first, so only the queue keeps it alive.
    loop_->PostTask(FROM_HERE, Bind([](std::shared_ptr<Reposter>) {}, first));
  }
  EXPECT_EQ(0, destroyed);
  loop_.reset();
  // Depths 0, 1, 2 and 3 are destroyed in turn, and depth 3 posts nothing more: four in all. A
  // destructor that cleared its queues only once would miss the tasks posted during the clearing.
  EXPECT_EQ(4, destroyed);
}

TEST_P(RealLoopTest, NonNestableTaskWaitsForTheOuterRun) {
  loop_->task_runner()->PostTask(FROM_HERE, Bind(
                                                [](MessageLoop* loop, std::vector<std::string>* order) {
                                                  loop->task_runner()->PostNonNestableTask(FROM_HERE, Bind(&Append, order, "non-nestable"));
                                                  loop->task_runner()->PostTask(FROM_HERE, Bind(&Append, order, "nestable"));
                                                  // The loop disallows nested tasks while a task runs;
                                                  // without this call the nested run would execute
                                                  // nothing and "nestable" would come after "nested
                                                  // done".
                                                  loop->SetNestableTasksAllowed(true);
                                                  RunLoop nested;
                                                  nested.RunUntilIdle();
                                                  order->push_back("nested done");
                                                },
                                                loop_.get(), &order_));
  loop_->RunUntilIdle();
  // The nested run meets the non-nestable task first but sets it aside, runs the nestable one and
  // goes idle. The outer run picks up the deferred task once the posting task has returned.
  EXPECT_EQ((std::vector<std::string>{"nestable", "nested done", "non-nestable"}), order_);
}

class Observer : public MessageLoop::DestructionObserver {
 public:
  void WillDestroyCurrentMessageLoop() override { ++calls; }
  int calls = 0;
};

TEST_P(RealLoopTest, DestructionObserversAreTold) {
  Observer kept, removed;
  loop_->AddDestructionObserver(&kept);
  loop_->AddDestructionObserver(&removed);
  loop_->RemoveDestructionObserver(&removed);
  // Observers are told from the loop's destructor, so the registered one must still be alive here.
  // Binding ends as well, which leaves the thread without a current loop.
  loop_.reset();
  EXPECT_EQ(1, kept.calls);
  EXPECT_EQ(0, removed.calls);
  EXPECT_EQ(nullptr, MessageLoop::current());
}

class Cancellable {
 public:
  void Run(int* runs) { ++*runs; }
  WeakPtrFactory<Cancellable> weak_factory_{this};
};

TEST_P(RealLoopTest, WeakBoundTaskCancelledBeforeItRuns) {
  int runs = 0;
  auto target = std::make_unique<Cancellable>();
  loop_->PostTask(FROM_HERE, Bind(&Cancellable::Run, target->weak_factory_.GetWeakPtr(), &runs));
  // Destroying the target invalidates its weak pointers. The closure stays in the queue, but
  // running it makes no call, so the counter is not touched.
  target.reset();
  loop_->RunUntilIdle();
  EXPECT_EQ(0, runs);
}

TEST_P(RealLoopTest, QuitDuringAnotherNestedRunLoopWaitsForItToExit) {
  // A task runs the thread's run loop itself (as a platform dialog would);
  // inside it the loop is asked to quit. That quit belongs to the loop's own
  // run, not to the nested one: the nested run ends only when its owner says
  // so, and the loop's run ends right after it.
  loop_->task_runner()->PostTask(
      FROM_HERE, Bind(
                     [](MessageLoop* loop, std::vector<std::string>* order) {
                       platform::RunLoop& thread_loop = platform::RunLoop::current();
                       int performs = 0;
                       auto inner = platform::Source::create(0, [&] {
                         if (++performs == 1) {
                           loop->QuitNow();
                           order->push_back("quit asked");
                           // Still running: the quit did not end this run.
                           platform::RunLoop::current().stop();
                         }
                       });
                       thread_loop.addSource(inner, platform::kDefaultMode);
                       // Signalled before the run starts, so the nested run finds the source ready
                       // and needs no outside wake-up.
                       inner->signal();
                       // Returns because the source calls stop on the thread's run loop; the
                       // QuitNow made just before must not be what ends it.
                       thread_loop.run(platform::kDefaultMode);
                       // The source's callback refers to locals of this task, so it is taken off
                       // the run loop and invalidated before they go out of scope.
                       thread_loop.removeSource(inner, platform::kDefaultMode);
                       inner->invalidate();
                       order->push_back("nested run over");
                       // Must not run in this Run: the deferred quit ends it first.
                       loop->task_runner()->PostTask(FROM_HERE, Bind(
                                                                   [](std::vector<std::string>* o) {
                                                                     o->push_back("after quit");
                                                                     // If the deferred quit were lost, the outer run
                                                                     // would reach this task and end here. The failure
                                                                     // would then show as an extra entry and not as a
                                                                     // hang.
                                                                     MessageLoop::current()->QuitWhenIdle();
                                                                   },
                                                                   order));
                     },
                     loop_.get(), &order_));
  loop_->Run();
  EXPECT_EQ((std::vector<std::string>{"quit asked", "nested run over"}), order_);
  // The task left behind by the quit is still queued, and a fresh run executes it: quitting
  // discards nothing.
  loop_->RunUntilIdle();
  EXPECT_EQ("after quit", order_.back());
}

TEST_P(RealLoopTest, ATaskThatThrowsStopsTheProcessNamingWhereItWasPosted) {
  // Dropping the exception would leave the loop refusing every later task
  // (the quit task included) while it went on serving descriptors.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement runs in a child process, which the threadsafe style starts by executing the test
  // binary anew. The parent's loop never sees the throwing task; it only matches the child's error
  // output against the pattern.
  EXPECT_DEATH(
      {
        loop_->PostTask(FROM_HERE, Bind([] { throw std::runtime_error("boom"); }));
        loop_->RunUntilIdle();
      },
      "an exception escaped a task posted from .*message_loop_test.cc.*: boom");
}

// Stops a run that keeps iterating without ever getting idle: a loop whose
// timer was armed in the past spins instead of sleeping.
class SpinGuard {
 public:
  // Must be created on the loop's thread after binding, since it attaches to that thread's run
  // loop. The observer repeats and is called once per iteration, before timers are handled.
  explicit SpinGuard(int max_iterations) {
    observer_ = platform::Observer::create(platform::kActivityBeforeTimers, true, 0,
                                           [this, max_iterations](platform::Observer&, platform::Activity) {
                                             // Equality, not a threshold, makes the quit happen
                                             // once, at the given count.
                                             if (++iterations_ == max_iterations) {
                                               tripped_ = true;
                                               MessageLoop::current()->QuitNow();
                                             }
                                           });
    platform::RunLoop::current().addObserver(observer_, platform::kCommonModes);
  }
  // The observer's callback captures this object, so it has to be detached before the guard goes
  // away.
  ~SpinGuard() {
    platform::RunLoop::current().removeObserver(observer_, platform::kCommonModes);
    observer_->invalidate();
  }
  bool tripped() const { return tripped_; }

 private:
  std::shared_ptr<platform::Observer> observer_;
  int iterations_ = 0;
  bool tripped_ = false;
};

TEST_P(RealLoopTest, FarOffDelaysNeverFireAndLetTheLoopGoIdle) {
  // Delays whose nanosecond count overflows 64 bits must arm the pump's
  // timer for the distant future, not for a wrapped point in the past.
  struct Case {
    const char* name;
    TimeDelta delay;
    TimerSlack slack;
  } cases[] = {{"infinite", TimeDelta::Max(), TIMER_SLACK_NONE},
               {"just below infinite", TimeDelta::Max() - TimeDelta::FromMicroseconds(1), TIMER_SLACK_NONE},
               {"300 years", TimeDelta::FromDays(300 * 365), TIMER_SLACK_NONE},
               {"300 years, maximum slack", TimeDelta::FromDays(300 * 365), TIMER_SLACK_MAXIMUM}};
  // 300 years are 109,500 days or 9,460,800,000 seconds, about 9.46e18 ns, while a signed 64-bit
  // count ends near 9.22e18. The same delay fits easily in microseconds, so the overflow appears
  // only on conversion to nanoseconds.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loop_->SetTimerSlack(c.slack);
    SpinGuard guard(1000);
    bool ran = false;
    loop_->PostDelayedTask(FROM_HERE, Bind([](bool* r) { *r = true; }, &ran), c.delay);
    // Returns either because the loop went idle or because the guard quit it after 1000
    // iterations; the guard tells the two apart. The task is not removed, so later cases run with
    // the earlier ones still queued.
    loop_->RunUntilIdle();
    EXPECT_FALSE(guard.tripped()) << "the loop never got idle";
    EXPECT_FALSE(ran);
  }
}

// Runs every RealLoopTest case once per pump, and the generator ends the test names in Default or
// IO instead of an index.
INSTANTIATE_TEST_SUITE_P(Pumps, RealLoopTest, testing::Values(MessageLoop::TYPE_DEFAULT, MessageLoop::TYPE_IO),
                         [](const testing::TestParamInfo<MessageLoop::Type>& param_info) {
                           return param_info.param == MessageLoop::TYPE_IO ? std::string("IO") : std::string("Default");
                         });

}  // namespace
}  // namespace base

namespace base {
namespace {

TEST(MessageLoopHistogramTest, CountsRunsOnlyWithTheHistogrammerAndARegistry) {
  StatisticsRecorder recorder;
  {
    // The block destroys this loop before the next one binds to the same thread.
    MessageLoop loop;
    loop.set_thread_name("Quiet");
    RunLoop().RunUntilIdle();
    EXPECT_EQ(StatisticsRecorder::FindHistogram("MsgLoop:Quiet"), nullptr);
  }
  MessageLoop::EnableHistogrammer(true);
  {
    MessageLoop loop;
    // Set before the run, because the histogram is made when the loop starts running and takes the
    // thread name into its own.
    loop.set_thread_name("Counted");
    for (int i = 0; i < 3; ++i) loop.task_runner()->PostTask(FROM_HERE, Bind([] {}));
    RunLoop().RunUntilIdle();
    HistogramBase* histogram = StatisticsRecorder::FindHistogram("MsgLoop:Counted");
    ASSERT_TRUE(histogram);
    // Each task run adds one sample of value 1, so the three empty tasks give a count of 3. The
    // text output labels the event by name.
    EXPECT_EQ(histogram->SnapshotSamples()->GetCount(1), 3);
    std::string text;
    histogram->WriteAscii(&text);
    EXPECT_NE(text.find("kTaskRunEvent"), std::string::npos) << text;
  }
  // The switch is process-wide, so it is turned off again for tests that run later in the same
  // process.
  MessageLoop::EnableHistogrammer(false);
}

}  // namespace
}  // namespace base
