/*
 * Checks the run loop's observable behaviour from one program: what a pass dispatches and in what
 * order, which result a run returns, and whether the loop sleeps, wakes or stays quiet. Most tests
 * share a fixture that puts the initial thread's loop on a manual clock, so time moves only when a
 * test moves it and a wrong sleep shows up as a hang or a wrong log. Callouts append words to a
 * shared log, which is then compared with the expected sequence. Tests about other threads start a
 * second loop and synchronise through a small event class. The loop outlives the single tests, so
 * they keep ownership of what they add and the fixture drains what is still queued.
 */
#include "platform/runloop/run_loop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/runloop/manual_clock.h"
#include "platform/runloop/monotonic_clock.h"

// Heap allocations made on a thread while it counts them.
namespace {
// Counting is switched on for one thread at a time and kept in that thread's own counter, so
// allocations made meanwhile by other threads do not disturb the number and no atomics are needed
// inside operator new.
thread_local bool t_countAllocations = false;
thread_local uint64_t t_allocations = 0;
}  // namespace

#if defined(__SANITIZE_THREAD__)
// GCC announces ThreadSanitizer with a predefined macro, clang through __has_feature. The clang
// test sits in a nested #if because a preprocessor without __has_feature could not parse the call,
// even behind a false condition on the same line.
#define BT_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define BT_THREAD_SANITIZER 1
#endif
#endif

// ThreadSanitizer's runtime owns operator new (clang's, not replaceably):
// there nothing is counted, and the other builds check the allocations.
#if !defined(BT_THREAD_SANITIZER)
void* operator new(size_t size) {
  // The counter is a plain thread-local integer, so counting cannot itself allocate and re-enter
  // this function.
  if (t_countAllocations) ++t_allocations;
  // malloc(0) may return null, which would look like exhausted memory here, so a request for 0
  // bytes asks for 1. operator new has to return a non-null pointer or throw.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// The non-throwing form is replaced too, so that its allocations are counted and its memory also
// comes from malloc, matching the deletes below. It reports failure by returning null instead of
// throwing.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  if (t_countAllocations) ++t_allocations;
  return std::malloc(size == 0 ? 1 : size);
}
// GCC takes the replacement pair for a mismatch of new and free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
// The compiler may pick the sized form when it knows the object's size. The size is not needed,
// but the form must still end in free, because the memory came from malloc.
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop
#endif

namespace platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A flag one thread raises and another waits for: the only way threads in
// these tests wait for each other (never by sleeping).
class Event {
 public:
  // The flag changes and the waiters are notified under the mutex. A waiter therefore cannot check
  // the flag, miss the notification and then block, and it cannot return from wait() before
  // notify_all() is done with the condition variable.
  void set() {
    std::lock_guard lock(mutex_);
    set_ = true;
    cv_.notify_all();
  }
  // The flag is never lowered again, so a wait that starts after set() returns at once. The
  // predicate also sends a spurious wake-up back to waiting.
  void wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return set_; });
  }
  // A bounded wait; false when it timed out.
  bool waitFor(std::chrono::milliseconds limit) {
    // The predicate form returns the flag's value at the end, so a set() that lands right at the
    // limit still counts as seen rather than as a timeout.
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [this] { return set_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool set_ = false;
};

// These words are what the expected logs are written in, so changing one changes many tests. The
// switch has no default, which lets the compiler warn when an enumerator is added; kActivityAll is
// a mask, not a single activity, and falls through to "?".
std::string name(Activity a) {
  switch (a) {
    case kActivityEntry:
      return "entry";
    case kActivityBeforeTimers:
      return "timers";
    case kActivityBeforeSources:
      return "sources";
    case kActivityBeforeWaiting:
      return "waiting";
    case kActivityAfterWaiting:
      return "woke";
    case kActivityExit:
      return "exit";
    case kActivityAll:
      break;
  }
  return "?";
}

// The thread's loop (the main loop: tests run on the initial thread) on a
// manual clock. Everything a test adds is owned by the test body, so it
// leaves the loop when the test ends.
class RunLoopTest : public ::testing::Test {
 protected:
  // The initial thread's loop is shared by the tests of this process, so its former clock is
  // remembered here and put back in TearDown().
  void SetUp() override { previous_ = loop().setClock(clock_); }
  // Runs after the test body's locals are gone, while the fixture and its log still exist.
  // nextDeadline() answers exactly now() as long as a block is queued, and on a manual clock the
  // two calls cannot drift apart, so plain equality is a sound loop condition.
  void TearDown() override {
    // Nothing a test left queued may leak into the next one.
    while (loop().nextDeadline(kDefaultMode) == loop().now()) loop().runOnce();
    // Restored only after the draining: on a clock that moves by itself the equality above would
    // compare two different instants.
    loop().setClock(previous_);
  }

  RunLoop& loop() { return RunLoop::current(); }

  // Records activities as text, in `mode`.
  std::shared_ptr<Observer> recordActivities(std::string_view mode = kDefaultMode,
                                             uint32_t activities = kActivityAll) {
    // The observer repeats and has order 0. Tests that need to act before or after the recording
    // choose a lower or higher order, since observers run in ascending order. The caller must hold
    // the returned pointer for as long as it wants activities logged.
    auto observer = Observer::create(activities, true, 0, [this](Observer&, Activity a) {
      log_.push_back(name(a));
    });
    loop().addObserver(observer, mode);
    return observer;
  }

  // Virtual time: whenever the loop is about to block, the clock jumps to
  // the next deadline of the running mode (or by `fallback` when there is
  // none), so a blocking run proceeds without anybody waiting.
  std::shared_ptr<Observer> stepTimeWhenIdle(std::string_view mode = kCommonModes,
                                             Duration fallback = Duration::zero()) {
    // Order 1000 puts the stepper behind the other observers of the same activity, so they log, or
    // make new work, before time moves. The returned pointer must be kept, or the clock stops
    // stepping.
    auto stepper = Observer::create(kActivityBeforeWaiting, true, 1000, [this, fallback](Observer&, Activity) {
      // Asks for the mode of the innermost run, not a fixed one, because the stepper may serve
      // several modes. The run's own time limit is not part of this answer, so a test that wants a
      // limit to pass needs a positive fallback.
      const auto next = loop().nextDeadline(loop().currentMode());
      if (next && *next > clock_->now()) {
        // Jumps exactly onto the date: with a timer at 5 s and the clock at 2 s, the clock becomes
        // 5 s and the timer is due. A deadline that is not later than now leaves the clock alone,
        // since the loop already has work.
        clock_->setNow(*next);
      } else if (!next) {
        clock_->advance(fallback);
      }
    });
    loop().addObserver(stepper, mode);
    return stepper;
  }

  // Shared because the loop holds the clock as well while a test runs. Advancing it through this
  // pointer is what the loop sees as time passing.
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<Clock> previous_;
  std::vector<std::string> log_;
};

// --- one loop per thread, the main loop -------------------------------------

TEST_F(RunLoopTest, EachThreadHasItsOwnLoopMadeOnFirstUse) {
  RunLoop* here = &RunLoop::current();
  EXPECT_EQ(here, &RunLoop::current());
  EXPECT_TRUE(here->isCurrent());

  // Plain pointers, used only as addresses after the join: the other thread's loop ends with its
  // thread unless someone shares it, so `there` must not be dereferenced below. join() orders the
  // writes in the thread before the reads here.
  RunLoop* there = nullptr;
  RunLoop* thereAgain = nullptr;
  RunLoop* mainSeenThere = nullptr;
  bool thereIsMain = true;
  bool mainIsCurrentThere = true;
  std::thread([&] {
    there = &RunLoop::current();
    thereAgain = &RunLoop::current();
    mainSeenThere = &RunLoop::main();
    thereIsMain = isMainThread();
    mainIsCurrentThere = RunLoop::main().isCurrent();
  }).join();

  EXPECT_NE(here, there);
  EXPECT_EQ(there, thereAgain);
  EXPECT_FALSE(thereIsMain);
  EXPECT_FALSE(mainIsCurrentThere);
  // Tests run on the process's initial thread, whose loop is the main loop.
  EXPECT_TRUE(isMainThread());
  // Holds only because the test body runs on the process's initial thread; a runner that moved
  // tests to another thread would break this and the fixture's assumptions with it.
  EXPECT_EQ(here, &RunLoop::main());
  EXPECT_EQ(mainSeenThere, &RunLoop::main());
}

// --- signalled sources -------------------------------------------------------

TEST_F(RunLoopTest, SignalsCoalesceIntoOnePerform) {
  int performed = 0;
  auto source = Source::create(0, [&] { ++performed; });
  loop().addSource(source, kDefaultMode);
  source->signal();
  source->signal();
  source->signal();
  EXPECT_TRUE(source->isSignalled());
  // A zero-limit pass reports kTimedOut even though it performed the source: it was not asked to
  // return after one source, and the mode still holds the source, so it is not finished either.
  EXPECT_EQ(loop().runOnce(), RunResult::kTimedOut);
  EXPECT_EQ(performed, 1);
  EXPECT_FALSE(source->isSignalled());
  // The second pass shows that the mark was consumed by the first. Three signals left one mark,
  // not a count of three.
  EXPECT_EQ(loop().runOnce(), RunResult::kTimedOut);
  EXPECT_EQ(performed, 1);
}

// The sources are added as c, a, b, late, so the log can only come from sorting by order. "late"
// has the lowest order, -1, and would run first if it were taken into the running pass; being
// signalled by "a", it misses the snapshot and shows up alone in the second pass.
TEST_F(RunLoopTest, SignalledSourcesRunInOrderOverTheSnapshotOfThePass) {
  auto iteration = recordActivities(kDefaultMode, kActivityBeforeSources);
  std::shared_ptr<Source> late;
  auto make = [&](int order, std::string tag, bool signalLate) {
    // `late` is captured by reference because it is assigned only after this lambda has been made.
    // It is read when "a" performs, by which time it is set.
    auto s = Source::create(order, [this, tag, signalLate, &late] {
      log_.push_back(tag);
      // Not signalled when the pass began: waits for the next iteration.
      if (signalLate) late->signal();
    });
    loop().addSource(s, kDefaultMode);
    return s;
  };
  auto c = make(2, "c", false);
  auto a = make(0, "a", true);
  auto b = make(1, "b", false);
  late = make(-1, "late", false);
  c->signal();
  b->signal();
  a->signal();
  EXPECT_EQ(loop().runOnce(), RunResult::kTimedOut);
  EXPECT_EQ(log_, (std::vector<std::string>{"sources", "a", "b", "c"}));
  log_.clear();
  EXPECT_EQ(loop().runOnce(), RunResult::kTimedOut);
  EXPECT_EQ(log_, (std::vector<std::string>{"sources", "late"}));
}

TEST_F(RunLoopTest, SourceResignalledInItsPerformRunsNextIterationWithoutSleeping) {
  auto activities = recordActivities();
  int performed = 0;
  std::shared_ptr<Source> source;
  // Declared first and assigned afterwards, so that the callback can refer to its own source by
  // reference. The variable must outlive the run.
  source = Source::create(0, [&] {
    log_.push_back("perform");
    if (++performed < 3) {
      source->signal();
    } else {
      loop().stop();
    }
  });
  loop().addSource(source, kDefaultMode);
  source->signal();
  // Compared after the run to prove that no blocking wait took place. The log says the same from
  // the other side: it contains neither "waiting" nor "woke" between the three performs.
  const uint64_t wakeUps = loop().wakeUpsForTesting();
  // A forever run on a clock that never moves: a sleep would never end.
  EXPECT_EQ(loop().run(kDefaultMode), RunResult::kStopped);
  EXPECT_EQ(loop().wakeUpsForTesting(), wakeUps);
  EXPECT_EQ(log_, (std::vector<std::string>{"entry", "timers", "sources", "perform", "timers", "sources",
                                            "perform", "timers", "sources", "perform", "exit"}));
}

TEST_F(RunLoopTest, SourceSignalledBeforeItWasAddedIsPerformed) {
  int performed = 0;
  auto source = Source::create(0, [&] { ++performed; });
  source->signal();
  loop().addSource(source, kDefaultMode);
  // The signal is kept by the source, not by a loop, so it survives until the source has a mode.
  // If it were lost this run would never end: it has no limit and nothing else would signal.
  EXPECT_EQ(loop().run(kDefaultMode, kForever, true), RunResult::kHandledSource);
  EXPECT_EQ(performed, 1);
}

TEST_F(RunLoopTest, InvalidatedOrDroppedSourcesAreNeverPerformed) {
  int performed = 0;
  auto invalidated = Source::create(0, [&] { ++performed; });
  auto dropped = Source::create(0, [&] { ++performed; });
  // Keeps the mode from being empty once the other two are gone. Without it the pass would return
  // kFinished instead of kTimedOut, and would prove less, since an empty mode is not served at
  // all.
  auto keeper = Source::create(0, [] {});
  for (const auto& s : {invalidated, dropped, keeper}) loop().addSource(s, kDefaultMode);
  invalidated->signal();
  dropped->signal();
  invalidated->invalidate();
  EXPECT_FALSE(invalidated->isSignalled());
  invalidated->signal();
  EXPECT_FALSE(invalidated->isSignalled());
  // Dropping the last outside reference is enough to cancel, as the loop does not keep an added
  // source alive. The source was already signalled, so this also covers a mark whose owner has
  // gone.
  dropped.reset();
  EXPECT_EQ(loop().runOnce(), RunResult::kTimedOut);
  EXPECT_EQ(performed, 0);
  EXPECT_FALSE(loop().containsSource(invalidated, kDefaultMode));
}

TEST_F(RunLoopTest, SourceRemovedByAnEarlierPerformOfThePassIsSkipped) {
  std::shared_ptr<Source> second;
  auto first = Source::create(0, [&] {
    log_.push_back("first");
    // When this runs, "second" is signalled and already part of the pass's snapshot. The expected
    // log therefore requires that membership is checked again right before each perform, not only
    // when the snapshot is taken.
    loop().removeSource(second, kDefaultMode);
  });
  second = Source::create(1, [&] { log_.push_back("second"); });
  loop().addSource(first, kDefaultMode);
  loop().addSource(second, kDefaultMode);
  first->signal();
  second->signal();
  loop().runOnce();
  EXPECT_EQ(log_, (std::vector<std::string>{"first"}));
  // The mark is kept: the source runs once it is back in the mode.
  loop().addSource(second, kDefaultMode);
  loop().runOnce();
  EXPECT_EQ(log_, (std::vector<std::string>{"first", "second"}));
}

TEST_F(RunLoopTest, SourceMayDropItsOwnerAndInvalidateItselfInsideItsPerform) {
  bool ran = false;
  // A shared pointer to the owning pointer, so that the callback can drop its own source. The
  // callback holds this holder, the holder the source and the source the callback; that cycle
  // lasts until the reset inside the callback breaks it.
  auto source = std::make_shared<std::shared_ptr<Source>>();
  *source = Source::create(0, [&ran, source] {
    ran = true;
    // The reference is taken before the reset because the holder is null afterwards. Using it
    // after the reset relies on the loop keeping the source alive across its own callout.
    Source& self = **source;
    source->reset();  // the owner's last reference
    self.invalidate();
  });
  loop().addSource(*source, kDefaultMode);
  (*source)->signal();
  // Taken while the source is still owned. That it has expired after the pass shows that the
  // loop's temporary hold ended with the callout.
  std::weak_ptr<Source> watch = *source;
  loop().runOnce();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(watch.expired());
}

// --- other threads --------------------------------------------------------

// A thread running its loop in the default mode until stopped. `setup` runs
// on that thread first (to add sources and observers there); a source that
// is never signalled keeps the mode from finishing.
class LoopThread {
 public:
  // Returns only once `setup` has run and loop_ is set, so the test may use loop() and whatever
  // `setup` assigned right away. The run itself may not have started; a stop() made in that gap
  // still ends it.
  explicit LoopThread(std::function<void(RunLoop&)> setup = {}) {
    thread_ = std::thread([this, setup = std::move(setup)] {
      RunLoop& loop = RunLoop::current();
      auto keepAlive = Source::create(0, [] {});
      loop.addSource(keepAlive, kDefaultMode);
      if (setup) setup(loop);
      // Shares ownership of the loop, which would otherwise end with its thread. This is what lets
      // a test read the loop's counters after join().
      loop_ = loop.shared_from_this();
      // Must follow the assignment of loop_: the event's mutex is what makes that write visible to
      // the constructing thread.
      started_.set();
      result_ = loop.run(kDefaultMode);
    });
    started_.wait();
  }
  // Destroying a joinable std::thread terminates the process, so the run is waited for here. That
  // means a test which returns early without stopping the loop waits in this destructor.
  ~LoopThread() {
    if (thread_.joinable()) join();
  }
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;

  RunLoop& loop() { return *loop_; }
  // Waits for the run to end (someone must stop it) and returns its result.
  RunResult join() {
    // May be called once only, as joining a thread a second time throws. result_ is written by the
    // thread just before it ends, so it may be read without a lock after the join.
    thread_.join();
    return result_;
  }

 private:
  // Declared before the members its thread uses, which is fine only because the thread is started
  // in the constructor's body, when all members exist. Starting it from an initialiser would let
  // it touch started_ and loop_ too early.
  std::thread thread_;
  Event started_;
  std::shared_ptr<RunLoop> loop_;
  RunResult result_ = RunResult::kFinished;
};

// Fires `event` the first time `loop` is about to block.
std::shared_ptr<Observer> announceFirstSleep(RunLoop& loop, Event& event) {
  // Not repeating, so the event is raised for the first sleep only. The announcement comes just
  // before the wait: a test that is released by it may act while the loop is still on its way into
  // epoll_wait. `event` must outlive the observer.
  auto observer = Observer::create(kActivityBeforeWaiting, false, 0, [&event](Observer&, Activity) {
    event.set();
  });
  loop.addObserver(observer, kCommonModes);
  return observer;
}

TEST(RunLoopThreadsTest, SignalsFromOtherThreadsWakeABlockedLoopAndAreNeverLost) {
  constexpr int kThreads = 4;
  constexpr int kSignalsEach = 5000;
  // Counts signals made, not performs: signals coalesce, so the number of performs is
  // unpredictable and may be far below 4 * 5000 = 20000.
  std::atomic<int> published{0};
  Event asleep;
  std::shared_ptr<Observer> sleepWatch;
  std::shared_ptr<Source> source;
  // The thread object is declared after what its callbacks capture, so on the way out it is joined
  // before those variables are destroyed. The other tests here keep the same order.
  LoopThread thread([&](RunLoop& loop) {
    source = Source::create(0, [&] {
      // Each signal was made after its count: the last one is always seen.
      if (published.load() == kThreads * kSignalsEach) loop.stop();
    });
    loop.addSource(source, kDefaultMode);
    sleepWatch = announceFirstSleep(loop, asleep);
  });
  // Waits until the loop has run out of work, so the signals below have to bring it back from, or
  // keep it out of, a blocking wait.
  asleep.wait();
  std::vector<std::thread> signallers;
  for (int t = 0; t < kThreads; ++t) {
    signallers.emplace_back([&] {
      for (int i = 0; i < kSignalsEach; ++i) {
        // The count goes up before the signal. In the reverse order the last perform could read
        // 19999, with no further signal to come, and the run would never stop.
        published.fetch_add(1);
        source->signal();
      }
    });
  }
  for (auto& t : signallers) t.join();
  EXPECT_EQ(thread.join(), RunResult::kStopped);
}

TEST(RunLoopThreadsTest, WakeUpNeverBlocksAndCoalesces) {
  Event asleep;
  std::shared_ptr<Observer> sleepWatch;
  LoopThread thread([&](RunLoop& loop) { sleepWatch = announceFirstSleep(loop, asleep); });
  asleep.wait();
  // Far more wake-ups than the loop reads: none blocks; each wait they end
  // is one return of the loop.
  for (int i = 0; i < 100000; ++i) thread.loop().wakeUp();
  thread.loop().stop();
  EXPECT_EQ(thread.join(), RunResult::kStopped);
  // One return per call, for 100000 wake-ups and the stop, would make 100001, so the bound holds
  // only if calls share returns. The counter is read after the join, through the reference the
  // helper keeps.
  EXPECT_LE(thread.loop().waitReturnsForTesting(), 100000u);
}

TEST(RunLoopThreadsTest, StopFromAnotherThreadEndsTheBlockedRun) {
  Event asleep;
  std::shared_ptr<Observer> sleepWatch;
  std::vector<std::string> log;
  std::shared_ptr<Observer> exitWatch;
  LoopThread thread([&](RunLoop& loop) {
    sleepWatch = announceFirstSleep(loop, asleep);
    // Records on the loop's thread into a plain vector. That needs no lock because the test reads
    // it only after join(). Expecting a single "woke" shows that the stop ended the wait without a
    // second sleep.
    exitWatch = Observer::create(kActivityAfterWaiting | kActivityExit, true, 0,
                                 [&](Observer&, Activity a) { log.push_back(name(a)); });
    loop.addObserver(exitWatch, kDefaultMode);
  });
  asleep.wait();
  thread.loop().stop();
  EXPECT_EQ(thread.join(), RunResult::kStopped);
  EXPECT_EQ(log, (std::vector<std::string>{"woke", "exit"}));
}

TEST(RunLoopThreadsTest, MovingAManualClockWakesALoopBlockedTowardsATimer) {
  auto clock = std::make_shared<ManualClock>();
  Event asleep;
  std::shared_ptr<Observer> sleepWatch;
  std::shared_ptr<Timer> timer;
  std::atomic<bool> fired{false};
  LoopThread thread([&](RunLoop& loop) {
    // Set before the timer is scheduled: the delay is counted on the clock in force at that
    // moment, so the other order would give a fire date from the system clock, which the manual
    // clock might not reach.
    loop.setClock(clock);
    timer = loop.scheduleTimer(seconds(5), Duration::zero(), [&](Timer&) {
      fired = true;
      RunLoop::current().stop();
    });
    sleepWatch = announceFirstSleep(loop, asleep);
  });
  asleep.wait();
  const uint64_t before = thread.loop().wakeUpsForTesting();
  // Nothing but this call can make the timer due, since the manual clock stands still. It comes
  // from another thread than the loop's, so the loop has to be told that its clock moved.
  clock->advance(seconds(5));
  EXPECT_EQ(thread.join(), RunResult::kStopped);
  EXPECT_TRUE(fired);
  // At most one sleep, ended by the clock (the clock may also have moved
  // between the announcement and the wait, which then never blocks).
  EXPECT_LE(thread.loop().wakeUpsForTesting(), before + 1);
}

// An idle loop (a source, no timers, real clock) stays blocked: across a
// bounded wait for an event that never comes it neither returns from
// epoll_wait nor announces waking.
TEST(RunLoopThreadsTest, IdleLoopMakesNoWakeUps) {
  Event asleep;
  Event never;
  std::atomic<int> woke{0};
  std::shared_ptr<Observer> sleepWatch;
  std::shared_ptr<Observer> wakeWatch;
  std::shared_ptr<Source> stopper;
  LoopThread thread([&](RunLoop& loop) {
    sleepWatch = announceFirstSleep(loop, asleep);
    wakeWatch = Observer::create(kActivityAfterWaiting, true, 0, [&](Observer&, Activity) { ++woke; });
    loop.addObserver(wakeWatch, kDefaultMode);
    // The only way to end this run, and a source rather than a plain stop(), so the final part
    // also shows that a signal wakes the loop from a long sleep.
    stopper = Source::create(0, [&loop] { loop.stop(); });
    loop.addSource(stopper, kDefaultMode);
  });
  asleep.wait();
  // Both counters change when a wait returns, not when it starts. Reading them right after the
  // announcement is therefore sound even if the loop has not yet entered its wait.
  const uint64_t returns = thread.loop().waitReturnsForTesting();
  const uint64_t wakeUps = thread.loop().wakeUpsForTesting();
  // The event is never raised, so this simply lets 300 ms pass while the loop has the chance to
  // misbehave. It must return false; the comparisons that follow are the real check.
  EXPECT_FALSE(never.waitFor(milliseconds(300)));
  EXPECT_EQ(thread.loop().waitReturnsForTesting(), returns);
  EXPECT_EQ(thread.loop().wakeUpsForTesting(), wakeUps);
  EXPECT_EQ(woke.load(), 0);
  stopper->signal();
  EXPECT_EQ(thread.join(), RunResult::kStopped);
  // The one signal accounts for exactly one announced waking, which also confirms that the
  // observer was working while it reported zero above.
  EXPECT_EQ(woke.load(), 1);
}

// --- the main queue -----------------------------------------------------------

TEST(RunLoopThreadsTest, BlocksPostedFromManyThreadsRunInPostingOrder) {
  constexpr int kThreads = 4;
  constexpr int kBlocksEach = 2000;
  std::vector<std::vector<int>> seen(kThreads);  // loop thread only
  int total = 0;                                  // loop thread only
  LoopThread thread;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop variable moves on while the posters run. The
    // blocks copy `t` and `i` for the same reason: they run later, on another thread.
    posters.emplace_back([&, t] {
      for (int i = 0; i < kBlocksEach; ++i) {
        thread.loop().post([&, t, i] {
          seen[t].push_back(i);
          // The block that brings the total to 4 * 2000 = 8000 is the last one, however the
          // threads interleave, so stopping here cannot cut off another block.
          if (++total == kThreads * kBlocksEach) RunLoop::current().stop();
        });
      }
    });
  }
  for (auto& p : posters) p.join();
  EXPECT_EQ(thread.join(), RunResult::kStopped);
  for (int t = 0; t < kThreads; ++t) {
    // Only the order within one poster is checked, as the order between posters is up to the
    // scheduler. The size is asserted first so that the indexing below stays in range.
    ASSERT_EQ(seen[t].size(), static_cast<size_t>(kBlocksEach));
    for (int i = 0; i < kBlocksEach; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
  }
}

TEST(RunLoopThreadsTest, PostToMainFromAnotherThreadWakesTheMainLoop) {
  RunLoop& main = RunLoop::main();
  // A mode with no sources, timers or descriptors makes run() return at once. This source is never
  // signalled and only lets the run reach its sleep.
  auto keepAlive = Source::create(0, [] {});
  main.addSource(keepAlive, kDefaultMode);
  Event asleep;
  auto sleepWatch = announceFirstSleep(main, asleep);
  std::thread poster([&] {
    // Holds the post back until the main loop is about to block, so the block has to end the wait
    // instead of being found by the first pass.
    asleep.wait();
    postToMain([] {
      EXPECT_TRUE(isMainThread());
      RunLoop::main().stop();
    });
  });
  // Runs on the initial thread, which is where main() may be run. With no limit, a lost wake-up
  // would show as a hang.
  EXPECT_EQ(main.run(kDefaultMode), RunResult::kStopped);
  poster.join();
}

TEST_F(RunLoopTest, PostedBlocksRunInOrderAndBlocksTheyPostWaitForTheNextIteration) {
  auto iteration = recordActivities(kDefaultMode, kActivityBeforeSources);
  // "3" is queued while "1" runs, behind "2", and the running pass does not pick it up. That bound
  // keeps a block that posts itself again from holding a pass forever.
  loop().post([this] {
    log_.push_back("1");
    loop().post([this] { log_.push_back("3"); });
  });
  loop().post([this] { log_.push_back("2"); });
  loop().runOnce();
  EXPECT_EQ(log_, (std::vector<std::string>{"sources", "1", "2"}));
  loop().runOnce();
  EXPECT_EQ(log_, (std::vector<std::string>{"sources", "1", "2", "sources", "3"}));
}

TEST_F(RunLoopTest, RunInsideAPostedBlockServesTheBlocksBehindItInOrder) {
  // The nested passes find "a" and "b" still waiting, although the outer pass began before they
  // ran: the log grows from 1 to 3 entries and the loop ends. A pass that kept its whole batch to
  // itself would leave this block spinning.
  loop().post([this] {
    log_.push_back("outer");
    // Runs until the last block behind this one has run.
    while (log_.size() < 3) loop().runOnce();
    log_.push_back("outer done");
  });
  loop().post([this] { log_.push_back("a"); });
  loop().post([this] { log_.push_back("b"); });
  loop().runOnce();
  EXPECT_EQ(log_, (std::vector<std::string>{"outer", "a", "b", "outer done"}));
  // Checks that the blocks served by the nested passes are not run a second time, neither by the
  // outer pass nor by a later one.
  loop().runOnce();
  EXPECT_EQ(log_.size(), 4u);
}

TEST_F(RunLoopTest, PostAfterRunsOnceItsDelayHasPassedOnTheLoopsClock) {
  loop().postAfter(seconds(2), [this] { log_.push_back("2s"); });
  // This thread's loop is the main loop, so the main-queue form counts on the same manual clock.
  // It is posted second but due first, which shows that delayed blocks are ordered by date.
  postToMainAfter(seconds(1), [this] { log_.push_back("1s"); });
  // A negative delay is treated as due already, not as an error, and the deadline reported next is
  // the current time.
  loop().postAfter(-seconds(1), [this] { log_.push_back("now"); });
  EXPECT_EQ(loop().nextDeadline(), clock_->now());
  loop().runOnce();
  EXPECT_EQ(log_, (std::vector<std::string>{"now"}));
  EXPECT_EQ(loop().nextDeadline(), clock_->now() + seconds(1));
  // Stops 1 ms short of the 1 s date to pin the boundary: nothing may run at 999 ms, and the block
  // is due at exactly 1000 ms.
  clock_->advance(milliseconds(999));
  loop().runOnce();
  EXPECT_EQ(log_.size(), 1u);
  clock_->advance(milliseconds(1));
  // Two passes are made because the test leaves open which of them runs a delayed block that has
  // come due. The log comparison still shows that it ran just once.
  loop().runOnce();
  loop().runOnce();
  EXPECT_EQ(log_, (std::vector<std::string>{"now", "1s"}));
  clock_->advance(seconds(1));
  loop().runOnce();
  loop().runOnce();
  EXPECT_EQ(log_, (std::vector<std::string>{"now", "1s", "2s"}));
  EXPECT_EQ(loop().nextDeadline(), std::nullopt);
}

TEST_F(RunLoopTest, PostedBlocksServeTheCommonModesOnly) {
  // The fixture does not undo this, so the mode stays common on this loop for the tests that
  // follow. That is harmless as long as they do not count on "tracking" being an ordinary mode.
  loop().addCommonMode("tracking");
  loop().post([this] { log_.push_back("posted"); });
  auto keepAlive = Source::create(0, [] {});
  // Gives "private" something to serve. Otherwise the pass would return at once, and an empty log
  // would not show that the mode leaves posted blocks alone.
  loop().addSource(keepAlive, "private");
  loop().runOnce("private");
  EXPECT_TRUE(log_.empty());
  // "tracking" has no source of its own; a queued block is by itself enough for a pass of a common
  // mode to do work.
  loop().runOnce("tracking");
  EXPECT_EQ(log_, (std::vector<std::string>{"posted"}));
}

// --- observers --------------------------------------------------------------------

TEST_F(RunLoopTest, ObserversSeeEachActivityOfAnIterationInOrder) {
  struct Case {
    const char* name;
    bool signal;             // a source is signalled before the run
    bool dueTimer;           // a timer is due before the run
    bool returnAfterSource;  // run(..., true)
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"signalled source, return after it", true, false, true,
       {"entry", "timers", "sources", "perform", "exit"}},
      {"due timer, one pass", false, true, false,
       {"entry", "timers", "sources", "fire", "exit"}},
      {"nothing to do, one pass", false, false, false, {"entry", "timers", "sources", "exit"}},
  };
  for (const Case& c : cases) {
    // The observer, source and timer are locals of this round and leave the loop at its end, so
    // the next case starts with none of them.
    SCOPED_TRACE(c.name);
    log_.clear();
    auto activities = recordActivities();
    auto source = Source::create(0, [this] { log_.push_back("perform"); });
    loop().addSource(source, kDefaultMode);
    // A timer at kDistantFuture never comes due but still counts as something in the mode, so the
    // three cases contain the same kinds of items and differ only in what is ready.
    auto timer = Timer::create(c.dueTimer ? clock_->now() : kDistantFuture, Duration::zero(),
                               [this](Timer&) { log_.push_back("fire"); });
    loop().addTimer(timer, kDefaultMode);
    if (c.signal) source->signal();
    if (c.returnAfterSource) {
      // With return-after-source the log goes from "perform" straight to "exit". In the due-timer
      // case "fire" comes after "sources", because timers are served late in the pass.
      EXPECT_EQ(loop().run(kDefaultMode, kForever, true), RunResult::kHandledSource);
    } else {
      EXPECT_EQ(loop().runOnce(), RunResult::kTimedOut);
    }
    EXPECT_EQ(log_, c.expected);
  }
}

TEST_F(RunLoopTest, BeforeWaitingOnlyWhenTheLoopReallyBlocks) {
  auto activities = recordActivities();
  // The only way on: the before-waiting observer moves the clock to the
  // timer, so the loop blocks once and wakes because of the clock.
  auto stepper = stepTimeWhenIdle(kDefaultMode);
  // The recorder has order 0 and the stepper 1000, so "waiting" is logged before the clock jumps
  // to 1 s. The jump ends the wait, and "fire" follows "woke" directly, with no new "timers" or
  // "sources" in between.
  auto timer = loop().scheduleTimer(seconds(1), Duration::zero(), [this](Timer&) {
    log_.push_back("fire");
    loop().stop();
  });
  EXPECT_EQ(loop().run(kDefaultMode), RunResult::kStopped);
  EXPECT_EQ(log_, (std::vector<std::string>{"entry", "timers", "sources", "waiting", "woke", "fire", "exit"}));
}

TEST_F(RunLoopTest, BeforeWaitingObserverThatMakesWorkKeepsTheLoopAwake) {
  auto activities = recordActivities();
  int performed = 0;
  auto source = Source::create(0, [&] {
    log_.push_back("perform");
    // The first perform only uses up the signal made before the run, so that the loop has nothing
    // left and reaches before-waiting. The second, caused by the observer, ends the run.
    if (++performed == 1) return;
    loop().stop();
  });
  loop().addSource(source, kDefaultMode);
  // Signals the source the first time the loop is about to block: the loop
  // does not block then (no wake-up), performs, and is stopped.
  auto signaller = Observer::create(kActivityBeforeWaiting, false, -1, [&](Observer&, Activity) {
    source->signal();
  });
  loop().addObserver(signaller, kDefaultMode);
  source->signal();
  const uint64_t wakeUps = loop().wakeUpsForTesting();
  EXPECT_EQ(loop().run(kDefaultMode), RunResult::kStopped);
  // The log does contain "waiting" and "woke", since after-waiting is announced whenever
  // before-waiting was. The counter tells a real sleep from a wait that was turned into a poll,
  // and it has not moved.
  EXPECT_EQ(loop().wakeUpsForTesting(), wakeUps);
  EXPECT_EQ(log_, (std::vector<std::string>{"entry", "timers", "sources", "perform", "timers", "sources",
                                            "waiting", "woke", "timers", "sources", "perform", "exit"}));
}

TEST_F(RunLoopTest, EntryAndExitPairOncePerRunNestedAndStopped) {
  auto outer = recordActivities(kDefaultMode, kActivityEntry | kActivityExit);
  auto inner = Observer::create(kActivityEntry | kActivityExit, true, 0, [this](Observer&, Activity a) {
    log_.push_back("inner " + name(a));
  });
  loop().addObserver(inner, "inner");
  auto innerSource = Source::create(0, [this] { loop().stop(); });
  loop().addSource(innerSource, "inner");
  auto source = Source::create(0, [&] {
    log_.push_back("perform");
    // Signalled just before the first inner run, which it stops. By the second inner run the mark
    // is used up, so that one ends through its zero limit; both endings must give an entry and
    // exit pair.
    innerSource->signal();
    EXPECT_EQ(loop().run("inner"), RunResult::kStopped);
    EXPECT_EQ(loop().run("inner", Duration::zero()), RunResult::kTimedOut);
    // The current mode works as a stack: after the inner runs it is the outer mode again. It
    // becomes empty once the outermost run has returned, as checked at the end.
    EXPECT_EQ(loop().currentMode(), kDefaultMode);
    loop().stop();
  });
  loop().addSource(source, kDefaultMode);
  source->signal();
  EXPECT_EQ(loop().run(kDefaultMode), RunResult::kStopped);
  EXPECT_EQ(log_, (std::vector<std::string>{"entry", "perform", "inner entry", "inner exit", "inner entry",
                                            "inner exit", "exit"}));
  EXPECT_FALSE(loop().isRunning());
  EXPECT_EQ(loop().currentMode(), "");
}

TEST_F(RunLoopTest, EmptyModeFinishesAtOnceWithoutEntryOrExit) {
  // An observer does not keep a mode alive. If it did, this run, which has no limit, would sleep
  // forever instead of returning.
  auto activities = recordActivities("nothing-here");
  EXPECT_EQ(loop().run("nothing-here", kForever, false), RunResult::kFinished);
  EXPECT_TRUE(log_.empty());
}

TEST_F(RunLoopTest, ObserversRunInAscendingOrderAndOneShotsOnlyOnce) {
  // Adds in the order 5, -1, 0, so the expected log can only come from sorting. The tag also
  // records whether the observer was still valid during its callback: a one-shot is invalidated
  // before it is called, hence "once (spent)".
  auto make = [this](int order, bool repeats, std::string tag) {
    auto o = Observer::create(kActivityEntry, repeats, order, [this, tag](Observer& self, Activity) {
      log_.push_back(tag + (self.isValid() ? "" : " (spent)"));
    });
    loop().addObserver(o, kDefaultMode);
    return o;
  };
  auto late = make(5, true, "late");
  auto once = make(-1, false, "once");
  auto early = make(0, true, "early");
  auto keepAlive = Source::create(0, [] {});
  loop().addSource(keepAlive, kDefaultMode);
  // Each runOnce() is a complete run with its own entry. Two of them therefore show the repeating
  // observers twice and the one-shot once.
  loop().runOnce();
  loop().runOnce();
  EXPECT_EQ(log_, (std::vector<std::string>{"once (spent)", "early", "late", "early", "late"}));
}

// --- timers ------------------------------------------------------------------------

TEST_F(RunLoopTest, OneShotTimerFiresOnceAtItsDateAndIsSpentInItsCallback) {
  int fired = 0;
  bool validInside = true;
  auto timer = loop().scheduleTimer(seconds(5), Duration::zero(), [&](Timer& t) {
    ++fired;
    // A one-shot timer is already invalid when its callback starts, so asking isValid() from
    // inside tells the callback that it is on its last firing.
    validInside = t.isValid();
  });
  EXPECT_EQ(loop().runOnce(), RunResult::kTimedOut);
  EXPECT_EQ(fired, 0);
  clock_->advance(milliseconds(4999));
  loop().runOnce();
  EXPECT_EQ(fired, 0);
  clock_->advance(milliseconds(1));
  loop().runOnce();
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(validInside);
  EXPECT_FALSE(timer->isValid());
  clock_->advance(seconds(10));
  loop().runOnce();
  EXPECT_EQ(fired, 1);
}

TEST_F(RunLoopTest, RepeatingTimerSkipsMissedPeriodsInsteadOfBunching) {
  // Each step moves the clock, makes one pass and then checks the totals. In the third step the
  // clock goes from 1 s to 4.5 s: the dates 2, 3 and 4 s have passed, one firing makes up for
  // them, and the next date is 5 s, still on the original grid.
  struct Step {
    Duration advance;
    int firedAfter;            // total firings so far
    Duration nextAfterStart;  // next fire date, from the start
  };
  // Interval 1 s, first firing at 1 s.
  const Step steps[] = {
      {milliseconds(500), 0, seconds(1)},   {milliseconds(500), 1, seconds(2)},
      {milliseconds(3500), 2, seconds(5)},  // 4.5 s: three periods missed, one firing
      {milliseconds(500), 3, seconds(6)},   {seconds(100), 4, seconds(106)},
  };
  const TimePoint start = clock_->now();
  int fired = 0;
  auto timer = loop().scheduleTimer(seconds(1), seconds(1), [&](Timer&) { ++fired; });
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "at " << (clock_->now() - start + s.advance).count() << " ns");
    clock_->advance(s.advance);
    // In the last step the clock stands at exactly 105 s, itself a date on the grid. The overdue
    // firing uses it up and the next date is 106 s, so the new date is later than now and the
    // timer cannot fire again at once.
    loop().runOnce();
    EXPECT_EQ(fired, s.firedAfter);
    EXPECT_EQ(timer->nextFireDate() - start, s.nextAfterStart);
  }
  EXPECT_TRUE(timer->isValid());
}

TEST_F(RunLoopTest, NextFireDateCanBeMovedParkedAndRestored) {
  int fired = 0;
  auto timer = loop().scheduleTimer(seconds(10), seconds(10), [&](Timer&) { ++fired; });
  timer->setNextFireDate(clock_->now() + seconds(1));
  EXPECT_EQ(loop().nextDeadline(), clock_->now() + seconds(1));
  clock_->advance(seconds(1));
  loop().runOnce();
  EXPECT_EQ(fired, 1);
  // Repeats from the date it was moved to.
  EXPECT_EQ(timer->nextFireDate(), clock_->now() + seconds(10));
  // Parks the timer without invalidating it: nextDeadline() no longer reports a date and 1000 s
  // pass without a firing, yet setting a real date later brings it back.
  timer->setNextFireDate(kDistantFuture);
  EXPECT_EQ(loop().nextDeadline(), std::nullopt);
  clock_->advance(seconds(1000));
  loop().runOnce();
  EXPECT_EQ(fired, 1);
  timer->setNextFireDate(clock_->now());
  loop().runOnce();
  EXPECT_EQ(fired, 2);
  timer->invalidate();
  // Invalidation is final. A new date on an invalidated timer does not revive it, so the count
  // stays at 2.
  timer->setNextFireDate(clock_->now());
  loop().runOnce();
  EXPECT_EQ(fired, 2);
}

TEST_F(RunLoopTest, ToleranceIsAcceptedAndNeverDelaysAFiring) {
  int fired = 0;
  auto timer = loop().scheduleTimer(seconds(1), Duration::zero(), [&](Timer&) { ++fired; });
  timer->setTolerance(seconds(30));
  EXPECT_EQ(timer->tolerance(), seconds(30));
  // The tolerance is stored and can be read back, but it does not move the deadline: 30 s of
  // tolerance on a 1 s timer still leaves it due at 1 s.
  EXPECT_EQ(loop().nextDeadline(), clock_->now() + seconds(1));
  clock_->advance(seconds(1));
  loop().runOnce();
  EXPECT_EQ(fired, 1);
  // A negative tolerance is clamped to zero rather than stored.
  timer->setTolerance(-seconds(1));
  EXPECT_EQ(timer->tolerance(), Duration::zero());
}

TEST_F(RunLoopTest, InvalidatedDroppedOrRemovedTimersNeverFire) {
  int fired = 0;
  auto count = [&](Timer&) { ++fired; };
  auto invalidated = loop().scheduleTimer(seconds(1), Duration::zero(), count);
  auto dropped = loop().scheduleTimer(seconds(1), Duration::zero(), count);
  auto removed = loop().scheduleTimer(seconds(1), Duration::zero(), count);
  invalidated->invalidate();
  // The caller's pointer is the owning one, so resetting it cancels the timer without a word to
  // the loop.
  dropped.reset();
  loop().removeTimer(removed, kDefaultMode);
  EXPECT_FALSE(loop().containsTimer(removed, kDefaultMode));
  clock_->advance(seconds(1));
  // kFinished says more than the zero count: none of the three timers is still taken as a reason
  // to keep the mode running.
  EXPECT_EQ(loop().run(kDefaultMode, Duration::zero()), RunResult::kFinished);
  EXPECT_EQ(fired, 0);
}

TEST_F(RunLoopTest, TimerCallbackMayInvalidateOthersDueInTheSamePass) {
  std::shared_ptr<Timer> second;
  // Both timers have the same date, so both belong to one pass. `second` is captured by reference
  // as it is scheduled only afterwards. The test relies on equal dates being served in the order
  // they were added.
  auto first = loop().scheduleTimer(seconds(1), Duration::zero(), [&](Timer&) {
    log_.push_back("first");
    second->invalidate();
  });
  second = loop().scheduleTimer(seconds(1), Duration::zero(), [&](Timer&) { log_.push_back("second"); });
  clock_->advance(seconds(2));
  loop().runOnce();
  EXPECT_EQ(log_, (std::vector<std::string>{"first"}));
}

TEST_F(RunLoopTest, TimersDueTogetherFireEarliestFirst) {
  // The timer with the later date is scheduled first, so firing in the order of insertion would
  // give the wrong log.
  auto later = loop().scheduleTimer(seconds(2), Duration::zero(), [this](Timer&) { log_.push_back("2s"); });
  auto sooner = loop().scheduleTimer(seconds(1), Duration::zero(), [this](Timer&) { log_.push_back("1s"); });
  clock_->advance(seconds(3));
  loop().runOnce();
  EXPECT_EQ(log_, (std::vector<std::string>{"1s", "2s"}));
}

TEST_F(RunLoopTest, TimerFiringIsNotAHandledSource) {
  auto stepper = stepTimeWhenIdle(kDefaultMode, seconds(1));
  int fired = 0;
  auto timer = loop().scheduleTimer(seconds(1), Duration::zero(), [&](Timer&) { ++fired; });
  auto keepAlive = Source::create(0, [] {});
  loop().addSource(keepAlive, kDefaultMode);
  // Trace: the stepper moves the clock to 1 s and the timer fires; with no deadline left it then
  // adds 1 s per idle pass, to 2 s and 3 s, where the limit ends the run. If a firing counted as a
  // handled source, the run would have returned at 1 s.
  EXPECT_EQ(loop().run(kDefaultMode, seconds(3), true), RunResult::kTimedOut);
  EXPECT_EQ(fired, 1);
}

// --- modes and run results -------------------------------------------------------

TEST_F(RunLoopTest, ItemsServeOnlyTheModesTheyWereAddedTo) {
  int performed = 0;
  auto source = Source::create(0, [&] { ++performed; });
  loop().addSource(source, "custom");
  source->signal();
  // The default mode is empty here, so the run finishes without looking at a source signalled in
  // another mode. The mark stays on the source and is served by the "custom" run below.
  EXPECT_EQ(loop().run(kDefaultMode, Duration::zero()), RunResult::kFinished);
  EXPECT_EQ(performed, 0);
  EXPECT_EQ(loop().run("custom", Duration::zero(), true), RunResult::kHandledSource);
  EXPECT_EQ(performed, 1);
  EXPECT_TRUE(loop().containsSource(source, "custom"));
  EXPECT_FALSE(loop().containsSource(source, kDefaultMode));
}

TEST_F(RunLoopTest, CommonModesIncludeModesMadeCommonLater) {
  // Common modes stay common: a new name each time the test runs.
  static int runs = 0;
  const std::string later = "later-" + std::to_string(++runs);
  int performed = 0;
  auto source = Source::create(0, [&] { ++performed; });
  loop().addSource(source, kCommonModes);
  EXPECT_TRUE(loop().containsSource(source, kDefaultMode));
  EXPECT_FALSE(loop().containsSource(source, later));
  // Works backwards as well: the source was added to kCommonModes before this mode became common,
  // and joins it now.
  loop().addCommonMode(later);
  EXPECT_TRUE(loop().containsSource(source, later));
  source->signal();
  EXPECT_EQ(loop().run(later, Duration::zero(), true), RunResult::kHandledSource);
  EXPECT_EQ(performed, 1);
  // Removing from kCommonModes takes the source out of the whole common set, including the mode
  // added after it.
  loop().removeSource(source, kCommonModes);
  EXPECT_FALSE(loop().containsSource(source, kDefaultMode));
  EXPECT_FALSE(loop().containsSource(source, later));
}

TEST_F(RunLoopTest, RunResults) {
  // The fallback of 1 s lets the time-limit case move on: that mode has no timers, so its 5 s pass
  // in idle steps of 1 s.
  auto stepper = stepTimeWhenIdle(kCommonModes, seconds(1));
  struct Case {
    const char* name;
    std::string mode;
    Duration limit;
    bool returnAfterSource;
    // Returning shared_ptr<void> lets the cases keep different types alive. The pointer still
    // destroys the original object, so the source or pipe goes away properly when the round ends.
    std::function<std::shared_ptr<void>(RunLoop&)> setUp;  // returns what to keep alive
    RunResult expected;
  };
  const Case cases[] = {
      {"mode with nothing", "r-empty", kForever, false, [](RunLoop&) { return nullptr; },
       RunResult::kFinished},
      {"mode with only an observer", "r-observer", kForever, false,
       [](RunLoop& l) {
         auto o = Observer::create(kActivityAll, true, 0, [](Observer&, Activity) {});
         l.addObserver(o, "r-observer");
         return std::shared_ptr<void>(o);
       },
       RunResult::kFinished},
      {"last source invalidates itself", "r-last", kForever, false,
       [](RunLoop& l) {
         // The callback gets only a weak pointer to this holder. A strong one would close a cycle
         // through the source, and the case's objects would outlive their round.
         auto s = std::make_shared<std::shared_ptr<Source>>();
         *s = Source::create(0, [w = std::weak_ptr(s)] { (*w.lock())->invalidate(); });
         l.addSource(*s, "r-last");
         (*s)->signal();
         return std::shared_ptr<void>(s);
       },
       RunResult::kFinished},
      {"stopped", "r-stop", kForever, false,
       [](RunLoop& l) {
         auto s = Source::create(0, [&l] { l.stop(); });
         l.addSource(s, "r-stop");
         s->signal();
         return std::shared_ptr<void>(s);
       },
       RunResult::kStopped},
      {"time limit", "r-limit", seconds(5), false,
       [](RunLoop& l) {
         auto s = Source::create(0, [] {});
         l.addSource(s, "r-limit");
         return std::shared_ptr<void>(s);
       },
       RunResult::kTimedOut},
      {"handled source", "r-handled", seconds(5), true,
       [](RunLoop& l) {
         auto s = Source::create(0, [] {});
         l.addSource(s, "r-handled");
         s->signal();
         return std::shared_ptr<void>(s);
       },
       RunResult::kHandledSource},
      {"descriptor source only, one pass", "r-fd", Duration::zero(), false,
       [](RunLoop& l) {
         // A pipe nobody writes to, closed with what the case keeps.
         struct Pipe {
           int fds[2] = {-1, -1};
           std::shared_ptr<FdSource> source;
           ~Pipe() {
             // The source is invalidated before the descriptors are closed, so the loop stops
             // watching the number before the system can hand it out again.
             source->invalidate();
             close(fds[0]);
             close(fds[1]);
           }
         };
         auto p = std::make_shared<Pipe>();
         EXPECT_EQ(pipe(p->fds), 0);
         p->source = FdSource::create(p->fds[0], FdSource::Interest::kOneShot, [](FdSource&, uint32_t) {});
         p->source->enableCallbacks(kFdRead);
         l.addFdSource(p->source, "r-fd");
         return std::shared_ptr<void>(p);
       },
       RunResult::kTimedOut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The modes of these cases are not common ones, so the stepper has to be added to each by
    // name. In the modes without sources it also shows once more that an observer does not keep a
    // run going.
    loop().addObserver(stepper, c.mode);
    auto keep = c.setUp(loop());
    const TimePoint start = clock_->now();
    // The streamed part is evaluated only when the expectation fails. It then makes one extra pass
    // of the mode to show its state in the message; it is not part of the case.
    EXPECT_EQ(loop().run(c.mode, c.limit, c.returnAfterSource), c.expected)
        << toString(loop().run(c.mode, Duration::zero()));
    if (c.expected == RunResult::kTimedOut && c.limit > Duration::zero()) {
      EXPECT_GE(clock_->now() - start, c.limit);
    }
  }
}

TEST_F(RunLoopTest, StopEndsOnlyTheInnermostRun) {
  std::shared_ptr<Source> inner = Source::create(0, [this] {
    log_.push_back("inner perform");
    loop().stop();
  });
  loop().addSource(inner, "nested");
  auto outer = Source::create(-1, [&] {
    log_.push_back("outer perform");
    inner->signal();
    // This line can only be logged if the inner source's stop() left the outer run going. The
    // outer run then needs the stop() that follows to end as kStopped.
    log_.push_back(std::string("inner run ") + toString(loop().run("nested")));
    loop().stop();
  });
  loop().addSource(outer, kDefaultMode);
  outer->signal();
  EXPECT_EQ(loop().run(kDefaultMode), RunResult::kStopped);
  EXPECT_EQ(log_, (std::vector<std::string>{"outer perform", "inner perform", "inner run stopped"}));
}

TEST_F(RunLoopTest, StopWithNoRunActiveEndsTheNextRunAtOnce) {
  auto keepAlive = Source::create(0, [] {});
  loop().addSource(keepAlive, kDefaultMode);
  loop().stop();
  // The run has no limit and its only source is never signalled, so a forgotten stop would hang
  // here. The pass after it must time out as usual, which shows that one stop ends one run.
  EXPECT_EQ(loop().run(kDefaultMode), RunResult::kStopped);
  EXPECT_EQ(loop().runOnce(), RunResult::kTimedOut);
}

// Every kind of callout may run the loop again; the nested run serves its
// own mode and the outer run carries on afterwards.
TEST_F(RunLoopTest, RunsNestFromInsideEveryKindOfCallout) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  auto nestedSource = Source::create(0, [this] { log_.push_back("nested"); });
  loop().addSource(nestedSource, "nested");
  // Signals the nested source and runs its mode until one source is handled, so each nested run
  // ends by itself and adds exactly "nested" to the log. The mode check afterwards shows that the
  // outer run's state was restored.
  auto nest = [&](const char* from) {
    log_.push_back(from);
    nestedSource->signal();
    EXPECT_EQ(loop().run("nested", kForever, true), RunResult::kHandledSource);
    EXPECT_EQ(loop().currentMode(), kDefaultMode);
  };
  auto source = Source::create(0, [&] { nest("source"); });
  loop().addSource(source, kDefaultMode);
  source->signal();
  auto timer = loop().scheduleTimer(Duration::zero(), Duration::zero(), [&](Timer&) { nest("timer"); });
  auto observer = Observer::create(kActivityEntry, false, 0, [&](Observer&, Activity) { nest("observer"); });
  loop().addObserver(observer, kDefaultMode);
  // The write end of an empty pipe is writable at once, and the timer above has no delay, so all
  // five kinds of callout are ready for a single pass. The expected log therefore also fixes their
  // order: observer, block, source, timer, descriptor.
  auto fd = FdSource::create(fds[1], FdSource::Interest::kOneShot, [&](FdSource&, uint32_t) { nest("fd"); });
  fd->enableCallbacks(kFdWrite);
  loop().addFdSource(fd, kDefaultMode);
  loop().post([&] { nest("block"); });
  loop().runOnce();
  EXPECT_EQ(log_, (std::vector<std::string>{"observer", "nested", "block", "nested", "source", "nested",
                                            "timer", "nested", "fd", "nested"}));
  close(fds[0]);
  close(fds[1]);
}

// --- descriptor sources ----------------------------------------------------------

class FdSourceTest : public RunLoopTest {
 protected:
  // Extends the base fixture with a connected pair of stream sockets: what is written to one end
  // makes the other readable, so a test can make a descriptor ready at will.
  void SetUp() override {
    RunLoopTest::SetUp();
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds_), 0);
  }
  void TearDown() override {
    closeBoth();
    RunLoopTest::TearDown();
  }
  // Sets each closed entry to -1 so that a second call skips it. Closing a number twice could hit
  // an unrelated descriptor opened in the meantime; a test that closes one end by itself has to
  // mark it the same way.
  void closeBoth() {
    for (int& fd : fds_) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
  }
  void sendByte(int fd) { ASSERT_EQ(write(fd, "x", 1), 1); }
  void drain(int fd) {
    char buf[64];
    while (read(fd, buf, sizeof buf) > 0) {
    }
  }
  // Creates, enables and adds a source whose callback logs its tag with " r" or " w" for the kinds
  // it was given. The source lives only as long as the returned pointer is held. `order` decides
  // who comes first when several sources are ready in one pass.
  std::shared_ptr<FdSource> watch(int fd, uint32_t events, FdSource::Interest interest, std::string tag,
                                  int order = 0) {
    auto f = FdSource::create(
        fd, interest,
        [this, tag](FdSource&, uint32_t fired) {
          log_.push_back(tag + ((fired & kFdRead) ? " r" : "") + ((fired & kFdWrite) ? " w" : ""));
        },
        order);
    f->enableCallbacks(events);
    loop().addFdSource(f, kDefaultMode);
    return f;
  }

  int fds_[2] = {-1, -1};
};

TEST_F(FdSourceTest, ReadAndWriteWatchersOfOneSocketEachGetTheirKind) {
  // epoll takes a descriptor only once per instance, so the loop has to merge the two interests
  // into one registration and split the events again. The fresh socket is writable but not
  // readable, so at first only the writer may be called.
  auto reader = watch(fds_[0], kFdRead, FdSource::Interest::kPersistent, "reader");
  auto writer = watch(fds_[0], kFdWrite, FdSource::Interest::kPersistent, "writer", 1);
  loop().runOnce();
  EXPECT_EQ(log_, (std::vector<std::string>{"writer w"}));
  log_.clear();
  sendByte(fds_[1]);
  loop().runOnce();
  EXPECT_EQ(log_, (std::vector<std::string>{"reader r", "writer w"}));
}

TEST_F(FdSourceTest, ABusyLoopWatchingADescriptorAllocatesNothingAndPollsAtABoundedRate) {
  // The IO thread's shape: a watched, idle socket, and a source that every
  // task re-signals, served one handled source per run. Once warm, a pass
  // allocates nothing, and the loop looks at epoll once in 16 passes
  // instead of once per task.
  auto reader = watch(fds_[0], kFdRead, FdSource::Interest::kPersistent, "reader");
  std::shared_ptr<Source> busy;
  busy = Source::create(0, [&busy] { busy->signal(); });
  loop().addSource(busy, kDefaultMode);
  busy->signal();
  // A warm-up, so that one-time work such as registering the socket and growing buffers is done
  // before the counting starts.
  for (int i = 0; i < 100; ++i) loop().run(kDefaultMode, kForever, true);
  constexpr int kPasses = 1600;
  const uint64_t polls = loop().waitReturnsForTesting();
  // The counter is reset before counting is switched on, and it is switched off before the
  // expectations, which may allocate themselves. In a ThreadSanitizer build nothing is counted and
  // the check for zero passes trivially.
  t_allocations = 0;
  t_countAllocations = true;
  for (int i = 0; i < kPasses; ++i) loop().run(kDefaultMode, kForever, true);
  t_countAllocations = false;
  EXPECT_EQ(t_allocations, 0u);
  // 1600 passes at one poll in 16 give 100; the extra 1 allows for where in the cycle the window
  // begins.
  EXPECT_LE(loop().waitReturnsForTesting() - polls, static_cast<uint64_t>(kPasses / 16 + 1));
  EXPECT_TRUE(log_.empty());
  busy->invalidate();
}

TEST_F(FdSourceTest, ABusyLoopStillServesReadyDescriptorsBetweenItsSources) {
  auto reader = watch(fds_[0], kFdRead, FdSource::Interest::kPersistent, "reader");
  int performs = 0;
  int performsBeforeRead = -1;
  std::shared_ptr<Source> busy;
  busy = Source::create(0, [&] {
    // Stops re-signalling at 100, so the loop below ends even if the descriptor is never served.
    // The variable performsBeforeRead then stays -1 and the assertion reports it.
    if (++performs < 100) busy->signal();
  });
  loop().addSource(busy, kDefaultMode);
  busy->signal();
  loop().run(kDefaultMode, kForever, true);  // warm: the socket is registered
  sendByte(fds_[1]);
  while (performs < 100 && performsBeforeRead < 0) {
    loop().run(kDefaultMode, kForever, true);
    if (!log_.empty()) performsBeforeRead = performs;
  }
  ASSERT_GE(performsBeforeRead, 0) << "the descriptor was not served while the loop was busy";
  // One perform belongs to the warm-up run, and a poll is due within the next 16 passes, so the
  // reader must have been called by the 17th perform.
  EXPECT_LE(performsBeforeRead, 1 + 16);
  busy->invalidate();
}

TEST_F(FdSourceTest, ASourceThatDiesOnAnotherThreadStopsBeingWatched) {
  // Its destruction there is invisible to this thread's loop until a wait
  // reports its descriptor; then the loop must drop the registration, or
  // the readiness nobody consumes would wake it on every pass.
  auto reader = watch(fds_[0], kFdRead, FdSource::Interest::kPersistent, "reader");
  // Something else keeps the mode from being empty, as in any real loop.
  auto keepAlive = Source::create(0, [] {});
  loop().addSource(keepAlive, kDefaultMode);
  loop().runOnce();
  sendByte(fds_[1]);
  // The last reference is moved into the thread's lambda and dropped there. A plain reset on this
  // thread would not exercise the case, since the loop could then notice it without a wait.
  std::thread([dying = std::move(reader)]() mutable { dying.reset(); }).join();
  loop().runOnce();
  loop().runOnce();
  // An epoll descriptor is itself readable while one it watches is ready. The byte sent above was
  // never read, so a registration left behind would make this poll return 1.
  pollfd pfd{loop().pollFd(), POLLIN, 0};
  EXPECT_EQ(poll(&pfd, 1, 0), 0) << "the loop still watches a descriptor nobody wants";
  EXPECT_TRUE(log_.empty());
}

TEST_F(FdSourceTest, OneShotInterestFiresOncePersistentEveryTime) {
  struct Case {
    const char* name;
    FdSource::Interest interest;
    int firingsOverThreePasses;
  };
  const Case cases[] = {{"one-shot", FdSource::Interest::kOneShot, 1},
                        {"persistent", FdSource::Interest::kPersistent, 3}};
  sendByte(fds_[1]);  // stays readable: level-triggered
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    auto f = watch(fds_[0], kFdRead, c.interest, "r");
    for (int i = 0; i < 3; ++i) loop().runOnce();
    EXPECT_EQ(static_cast<int>(log_.size()), c.firingsOverThreePasses);
    // A firing switches a one-shot source's enabled kinds off, so its mask reads 0 afterwards; a
    // persistent one keeps kFdRead. Three passes over the same unread byte thus give 1 and 3
    // calls.
    EXPECT_EQ(f->enabledCallbacks(), c.interest == FdSource::Interest::kOneShot ? 0u : uint32_t{kFdRead});
    f->invalidate();
  }
}

TEST_F(FdSourceTest, DisablingStopsCallbacksWithoutClosingTheDescriptor) {
  auto f = watch(fds_[0], kFdRead, FdSource::Interest::kPersistent, "r");
  sendByte(fds_[1]);
  // The byte is already waiting when callbacks are disabled. It is not lost: readiness is judged
  // by state, so enabling again delivers it on the next pass.
  f->disableCallbacks(kFdRead);
  loop().runOnce();
  EXPECT_TRUE(log_.empty());
  // fcntl with F_GETFD fails with -1 on a closed descriptor, so this shows that the number is
  // still open. It is checked again after invalidate(), as the source does not own its descriptor.
  EXPECT_NE(fcntl(fds_[0], F_GETFD), -1);
  f->enableCallbacks(kFdRead);
  loop().runOnce();
  EXPECT_EQ(log_, (std::vector<std::string>{"r r"}));
  f->invalidate();
  f->enableCallbacks(kFdRead);
  EXPECT_EQ(f->enabledCallbacks(), 0u);
  loop().runOnce();
  EXPECT_EQ(log_.size(), 1u);
  EXPECT_NE(fcntl(fds_[0], F_GETFD), -1);
}

TEST_F(FdSourceTest, EventsOfASourceRemovedEarlierInTheSameBatchAreDropped) {
  struct Case {
    const char* name;
    std::function<void(RunLoop&, const std::shared_ptr<FdSource>&)> removal;
  };
  const Case cases[] = {
      {"invalidated", [](RunLoop&, const std::shared_ptr<FdSource>& f) { f->invalidate(); }},
      {"removed", [](RunLoop& l, const std::shared_ptr<FdSource>& f) { l.removeFdSource(f, kDefaultMode); }},
      {"disabled", [](RunLoop&, const std::shared_ptr<FdSource>& f) { f->disableCallbacks(kFdRead); }},
  };
  sendByte(fds_[1]);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    std::shared_ptr<FdSource> second;
    // Both sources watch the same readable descriptor, so one wait reports them together. "first"
    // has the lower order and runs first although it is added last; by then the event for "second"
    // has been collected and must be dropped before its callback.
    auto first = FdSource::create(fds_[0], FdSource::Interest::kPersistent, [&](FdSource&, uint32_t) {
      log_.push_back("first");
      c.removal(loop(), second);
    });
    first->enableCallbacks(kFdRead);
    second = watch(fds_[0], kFdRead, FdSource::Interest::kPersistent, "second", 1);
    loop().addFdSource(first, kDefaultMode);
    loop().runOnce();
    EXPECT_EQ(log_, (std::vector<std::string>{"first"}));
    first->invalidate();
    second->invalidate();
  }
}

TEST_F(FdSourceTest, SourceStaysAliveAcrossItsOwnCalloutAfterItsOwnerDropsIt) {
  // The callback holds this holder by value, which forms a cycle with the source until the
  // callback resets it. After that only the loop keeps the source alive, for the length of the
  // callout.
  auto owner = std::make_shared<std::shared_ptr<FdSource>>();
  int fdSeenAfterDrop = -1;
  *owner = FdSource::create(fds_[0], FdSource::Interest::kPersistent, [&, owner](FdSource& self, uint32_t) {
    owner->reset();
    fdSeenAfterDrop = self.fd();  // still alive: the loop holds it
  });
  (*owner)->enableCallbacks(kFdRead);
  loop().addFdSource(*owner, kDefaultMode);
  std::weak_ptr<FdSource> watchIt = *owner;
  sendByte(fds_[1]);
  loop().runOnce();
  EXPECT_EQ(fdSeenAfterDrop, fds_[0]);
  EXPECT_TRUE(watchIt.expired());
  // The byte is still unread, so the descriptor stays ready although its source is gone. One more
  // pass checks that the loop copes with that.
  loop().runOnce();
}

// A callout that closes its descriptor and opens a new one, which the
// system gives the same number, watches the new one: the loop must tell
// epoll about it although the number and the interest did not change.
TEST_F(FdSourceTest, DescriptorClosedAndReopenedUnderTheSameNumberIsWatchedAnew) {
  std::shared_ptr<FdSource> current;
  auto reconnect = Source::create(0, [&] {
    const int number = fds_[0];
    // Closing the old socket makes the kernel drop it from epoll by itself. The loop's own record,
    // with the same number and the same interest, would look up to date, so it must not conclude
    // that nothing has to be registered.
    current->invalidate();
    closeBoth();
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds_), 0);
    if (fds_[0] != number) {
      // Put the new socket under the old number.
      ASSERT_EQ(dup2(fds_[0], number), number);
      close(fds_[0]);
      fds_[0] = number;
    }
    current = watch(fds_[0], kFdRead, FdSource::Interest::kPersistent, "new");
  });
  loop().addSource(reconnect, kDefaultMode);
  current = watch(fds_[0], kFdRead, FdSource::Interest::kPersistent, "old");
  loop().runOnce();  // registers the old socket
  reconnect->signal();
  loop().runOnce();
  sendByte(fds_[1]);
  loop().runOnce();
  EXPECT_EQ(log_, (std::vector<std::string>{"new r"}));
}

TEST_F(FdSourceTest, ARegularFileWhichEpollRefusesIsAlwaysReady) {
  char path[] = "/tmp/run_loop_test_XXXXXX";
  // mkstemp writes the final name into the array, so it must be a writable buffer and not a
  // literal. Unlinking at once leaves nothing behind in the directory; the file itself lasts until
  // the descriptor is closed.
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  unlink(path);
  auto file = watch(fd, kFdRead | kFdWrite, FdSource::Interest::kPersistent, "file");
  loop().runOnce();
  loop().runOnce();
  // epoll_ctl rejects regular files, so this readiness has to come from the loop itself. Two
  // passes show that a persistent source is served each time, with both enabled kinds.
  EXPECT_EQ(log_, (std::vector<std::string>{"file r w", "file r w"}));
  file->invalidate();
  close(fd);
}

TEST_F(FdSourceTest, ErrorOrHangUpIsNewsForBothKinds) {
  auto f = watch(fds_[0], kFdRead, FdSource::Interest::kOneShot, "r");
  // Closing the other end hangs up the socket. The source asked for reading only, and the log "r
  // r" shows that the news arrives as that kind, without a write it did not ask for.
  close(fds_[1]);
  fds_[1] = -1;
  loop().runOnce();
  EXPECT_EQ(log_, (std::vector<std::string>{"r r"}));
}

TEST_F(FdSourceTest, DescriptorCallbackIsAHandledSource) {
  auto f = watch(fds_[0], kFdWrite, FdSource::Interest::kOneShot, "w");
  // An idle socket has room to send, so the source is ready on the first look. The run has no
  // limit and returns only because a descriptor callback counts as a handled source.
  EXPECT_EQ(loop().run(kDefaultMode, kForever, true), RunResult::kHandledSource);
}

// --- hosting: the pollable descriptor and the next deadline ----------------------

bool readable(int fd) {
  // A timeout of 0 makes this a look, not a wait. POLLIN is tested explicitly because poll also
  // returns 1 for error conditions.
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

TEST_F(RunLoopTest, HostDrivesTheLoopThroughItsPollFdAndNextDeadline) {
  auto keepAlive = Source::create(0, [] {});
  loop().addSource(keepAlive, kDefaultMode);
  // nextDeadline() also prepares the descriptor for the mode and consumes answered wake-ups, so in
  // this test it is called before the checks that expect the descriptor to be quiet.
  EXPECT_EQ(loop().nextDeadline(), std::nullopt);
  EXPECT_FALSE(readable(loop().pollFd()));

  auto timer = loop().scheduleTimer(seconds(3), Duration::zero(), [this](Timer&) { log_.push_back("timer"); });
  EXPECT_EQ(loop().nextDeadline(), clock_->now() + seconds(3));

  // Another thread posts: the descriptor turns readable, the deadline is now.
  std::thread([] { RunLoop::main().post([] {}); }).join();
  // Checked before nextDeadline(), which may consume the wake-up. The deadline then equals the
  // present time because a block is queued, although the timer is 3 s away.
  EXPECT_TRUE(readable(loop().pollFd()));
  EXPECT_EQ(loop().nextDeadline(), clock_->now());
  loop().runOnce();
  EXPECT_EQ(loop().nextDeadline(), clock_->now() + seconds(3));
  EXPECT_FALSE(readable(loop().pollFd()));

  // Another thread signals a source: the same.
  auto source = Source::create(0, [this] { log_.push_back("source"); });
  loop().addSource(source, kDefaultMode);
  std::thread([&] { source->signal(); }).join();
  EXPECT_TRUE(readable(loop().pollFd()));
  loop().runOnce();
  EXPECT_EQ(loop().nextDeadline(), clock_->now() + seconds(3));
  EXPECT_FALSE(readable(loop().pollFd()));

  clock_->advance(seconds(3));
  EXPECT_EQ(loop().nextDeadline(), clock_->now());
  loop().runOnce();
  EXPECT_EQ(log_, (std::vector<std::string>{"source", "timer"}));
  EXPECT_EQ(loop().nextDeadline(), std::nullopt);
  EXPECT_FALSE(readable(loop().pollFd()));

  // A wake-up with nothing to do (the clock moved, no deadline) leaves the
  // descriptor quiet once the host has asked for the next deadline, even
  // in a mode whose run returns at once: a host never spins.
  clock_->advance(seconds(1));
  // Moving the clock counts as a wake-up even though no timer is waiting, so the descriptor is
  // readable here with nothing to do.
  EXPECT_TRUE(readable(loop().pollFd()));
  EXPECT_EQ(loop().run("empty-for-host", Duration::zero()), RunResult::kFinished);
  EXPECT_EQ(loop().nextDeadline("empty-for-host"), std::nullopt);
  EXPECT_FALSE(readable(loop().pollFd()));
}

TEST(RunLoopHostTest, PollFdTurnsReadableWhenATimerIsDueOnTheSystemClock) {
  // Real time: a timer already due, so nothing waits.
  RunLoop& loop = RunLoop::current();
  // A negative delay makes the timer due on arrival. The test does not use the fixture, so the
  // loop is on its ordinary clock and the system's own timer can make the descriptor readable.
  auto timer = loop.scheduleTimer(-milliseconds(1), Duration::zero(), [](Timer&) {});
  const auto deadline = loop.nextDeadline();
  ASSERT_TRUE(deadline.has_value());
  EXPECT_LE(*deadline, loop.now());
  pollfd p{loop.pollFd(), POLLIN, 0};
  // The 1000 ms are an upper bound for a failing run; a due timer makes poll return straight away.
  // nextDeadline() must come first, since it prepares the descriptor.
  EXPECT_EQ(poll(&p, 1, 1000), 1);
  loop.runOnce();
  EXPECT_FALSE(timer->isValid());
}

// --- clocks -------------------------------------------------------------------------

TEST_F(RunLoopTest, ClockIsInjectedAndSetClockReturnsThePreviousOne) {
  auto other = std::make_shared<ManualClock>(TimePoint(seconds(7)));
  EXPECT_EQ(loop().setClock(other), clock_);
  EXPECT_EQ(loop().now(), TimePoint(seconds(7)));
  EXPECT_EQ(loop().clock(), other);
  // Puts the fixture's clock back so that TearDown() drains and restores from the state it
  // expects, and checks the returned pointer a second time.
  EXPECT_EQ(loop().setClock(clock_), other);
  EXPECT_EQ(loop().now(), clock_->now());
}

TEST(ClockTest, ManualClockOnlyMovesForwardWhenTold) {
  ManualClock clock(TimePoint(seconds(100)));
  EXPECT_FALSE(clock.advancesOnItsOwn());
  clock.advance(seconds(1));
  EXPECT_EQ(clock.now(), TimePoint(seconds(101)));
  // Neither a negative step nor an earlier date moves the clock back: both calls leave it at 101
  // s. A loop reading this clock can thus rely on time not going backwards.
  clock.advance(-seconds(5));
  clock.setNow(TimePoint(seconds(50)));
  EXPECT_EQ(clock.now(), TimePoint(seconds(101)));
  clock.setNow(TimePoint(seconds(200)));
  EXPECT_EQ(clock.now(), TimePoint(seconds(200)));
}

TEST(ClockTest, TheDefaultClockIsMonotonic) {
  auto clock = MonotonicClock::shared();
  EXPECT_TRUE(clock->isSystemMonotonic());
  EXPECT_TRUE(clock->advancesOnItsOwn());
  // Uses a new thread because its loop is made fresh there. The initial thread's loop has had its
  // clock replaced by other tests and would prove less about the default.
  std::thread([] {
    EXPECT_EQ(RunLoop::current().clock(), MonotonicClock::shared());
  }).join();
  const TimePoint a = clock->now();
  const TimePoint b = clock->now();
  // Two readings in a row may be equal, so the check allows equality.
  EXPECT_LE(a, b);
}

TEST(ClockTest, SaturatingArithmetic) {
  struct Case {
    const char* name;
    TimePoint t;
    Duration d;
    TimePoint expected;
  };
  // Plain chrono addition would overflow a signed integer in the extreme cases, which is undefined
  // behaviour. Here 10 s plus kForever stops at kDistantFuture, and 1 s above the minimum minus 2
  // s stops at the minimum.
  const Case cases[] = {
      {"plain", TimePoint(seconds(10)), seconds(5), TimePoint(seconds(15))},
      {"negative", TimePoint(seconds(10)), -seconds(5), TimePoint(seconds(5))},
      {"forever from now", TimePoint(seconds(10)), kForever, kDistantFuture},
      {"distant future stays", kDistantFuture, seconds(1), kDistantFuture},
      {"below the minimum", TimePoint::min() + seconds(1), -seconds(2), TimePoint::min()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(addSaturated(c.t, c.d), c.expected);
  }
}

TEST(RunLoopDeathTest, AnExceptionEscapingACalloutStopsTheProcess) {
  // The "threadsafe" style runs the test program anew for the child process instead of going on
  // from a fork, which is the suitable choice when the dying code starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Each kind of callout throws on a fresh thread's loop; none is dropped.
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing. Each case builds all
    // it needs on its own thread and shares no state with the others.
    void (*run)();
  } cases[] = {
      {"posted block",
       [] {
         RunLoop& loop = RunLoop::current();
         loop.post([] { throw std::runtime_error("boom"); });
         loop.runOnce();
       }},
      {"source perform",
       [] {
         auto source = Source::create(0, [] { throw std::runtime_error("boom"); });
         RunLoop::current().addSource(source, kDefaultMode);
         source->signal();
         RunLoop::current().runOnce();
       }},
      {"timer",
       [] {
         auto timer = RunLoop::current().scheduleTimer(Duration::zero(), Duration::zero(),
                                                       [](Timer&) { throw std::runtime_error("boom"); });
         RunLoop::current().runOnce();
       }},
      {"descriptor",
       [] {
         int fds[2];
         // Returning without a throw makes the death test fail, so a failed setup is reported and
         // not taken for success.
         if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
         auto source = FdSource::create(fds[0], FdSource::Interest::kPersistent,
                                        [](FdSource&, uint32_t) { throw std::runtime_error("boom"); });
         source->enableCallbacks(kFdWrite);
         RunLoop::current().addFdSource(source, kDefaultMode);
         // The limit of 5 s bounds the run if the descriptor is never reported; the child would
         // then end without dying and the test would fail instead of hanging.
         RunLoop::current().run(kDefaultMode, seconds(5), true);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The expression runs in a child process, so the stop does not take the other tests with it.
    // Both the death and the text on standard error are checked; "boom" shows that the exception's
    // own message is passed on.
    EXPECT_DEATH(std::thread(c.run).join(), "an exception escaped a callout: boom");
  }
}

TEST(RunResultTest, Names) {
  // The words are relied on elsewhere: the log of the nested stop test contains "inner run
  // stopped", so a change here has to be made there too.
  EXPECT_STREQ(toString(RunResult::kFinished), "finished");
  EXPECT_STREQ(toString(RunResult::kStopped), "stopped");
  EXPECT_STREQ(toString(RunResult::kTimedOut), "timed out");
  EXPECT_STREQ(toString(RunResult::kHandledSource), "handled source");
}

}  // namespace
}  // namespace platform
