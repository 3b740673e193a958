/*
 * Serves a message loop from the thread's run loop. Immediate requests and the timer both signal
 * the work source, whose callout, RunWork, asks the delegate for tasks and then signals itself
 * again or arms the timer; idle work runs when the run loop is about to sleep. Run installs the
 * delegate and records the nesting level it expects, then hands over to the subclass's DoRun. An
 * enter-exit observer counts the actual level, which decides when work held up by a nested run is
 * signalled again and, in MessagePumpCFRunLoop, whether Quit may stop the loop at once.
 */
#include "base/message_loop/message_pump_cf_run_loop_base.h"

#include <chrono>

#include "base/logging.h"
#include "base/mac/call_with_eh_frame.h"
#include "base/run_loop.h"
#include "base/time/run_loop_time.h"
#include "base/time/tick_clock.h"
#include "platform/runloop/run_loop.h"

namespace base {

namespace {

// A repeat interval so long that the delayed-work timer fires only when
// armed: after firing it is parked a century ahead until armed again.
constexpr platform::Duration kTimerParkInterval = std::chrono::hours(24 * 365 * 100);

// Adds to the common modes and the pump's private mode.
template <typename T, typename AddFn>
void AddToModes(platform::RunLoop& loop, const std::shared_ptr<T>& item, AddFn add) {
  (loop.*add)(item, platform::kCommonModes);
  (loop.*add)(item, MessagePumpCFRunLoopBase::kMessageLoopExclusiveRunLoopMode);
}

template <typename T, typename RemoveFn>
void RemoveFromModes(platform::RunLoop& loop, const std::shared_ptr<T>& item, RemoveFn remove) {
  (loop.*remove)(item, MessagePumpCFRunLoopBase::kMessageLoopExclusiveRunLoopMode);
  (loop.*remove)(item, platform::kCommonModes);
}

}  // namespace

// MessagePumpCFRunLoopBase ------------------------------------------------------

MessagePumpCFRunLoopBase::MessagePumpCFRunLoopBase()
    : run_loop_(platform::RunLoop::current().shared_from_this()) {
  platform::RunLoop& loop = *run_loop_;
  // Every callout captures `this`; the destructor invalidates them all first.
  delayed_work_timer_ = platform::Timer::create(platform::kDistantFuture, kTimerParkInterval,
                                                [this](platform::Timer&) { work_source_->signal(); }, 0);
  // The timer runs no task itself: it signals the work source, so delayed tasks go through RunWork
  // like immediate ones. Its callout reads work_source_ only on firing, which is why the source
  // may be created after it.
  AddToModes(loop, delayed_work_timer_, &platform::RunLoop::addTimer);

  work_source_ = platform::Source::create(1, [this] { mac::CallWithEHFrame([this] { RunWork(); }); });
  AddToModes(loop, work_source_, &platform::RunLoop::addSource);

  idle_work_source_ = platform::Source::create(2, [this] { mac::CallWithEHFrame([this] { RunIdleWork(); }); });
  AddToModes(loop, idle_work_source_, &platform::RunLoop::addSource);

  nesting_deferred_work_source_ = platform::Source::create(
      0, [this] { mac::CallWithEHFrame([this] { RunNestingDeferredWork(); }); });
  AddToModes(loop, nesting_deferred_work_source_, &platform::RunLoop::addSource);

  // Going to sleep is the moment that counts as idle. If RunIdleWork did something, it signals the
  // idle source, so idle work gets another turn.
  pre_wait_observer_ = platform::Observer::create(
      platform::kActivityBeforeWaiting, true, 0, [this](platform::Observer&, platform::Activity) {
        mac::CallWithEHFrame([this] {
          RunIdleWork();
          MaybeScheduleNestingDeferredWork();
        });
      });
  AddToModes(loop, pre_wait_observer_, &platform::RunLoop::addObserver);

  pre_source_observer_ = platform::Observer::create(
      platform::kActivityBeforeSources, true, 0, [this](platform::Observer&, platform::Activity) {
        mac::CallWithEHFrame([this] { MaybeScheduleNestingDeferredWork(); });
      });
  AddToModes(loop, pre_source_observer_, &platform::RunLoop::addObserver);

  // Also reports runs this pump did not start, as long as they use a mode the observer is in;
  // nesting_level_ depends on that.
  enter_exit_observer_ = platform::Observer::create(
      platform::kActivityEntry | platform::kActivityExit, true, 0,
      [this](platform::Observer&, platform::Activity activity) {
        mac::CallWithEHFrame([this, activity] { EnterExitObserver(activity); });
      });
  AddToModes(loop, enter_exit_observer_, &platform::RunLoop::addObserver);
}

MessagePumpCFRunLoopBase::~MessagePumpCFRunLoopBase() {
  platform::RunLoop& loop = *run_loop_;
  // Reverse order of registration; invalidation guarantees no callout
  // reaches this object again.
  RemoveFromModes(loop, enter_exit_observer_, &platform::RunLoop::removeObserver);
  enter_exit_observer_->invalidate();
  RemoveFromModes(loop, pre_source_observer_, &platform::RunLoop::removeObserver);
  pre_source_observer_->invalidate();
  RemoveFromModes(loop, pre_wait_observer_, &platform::RunLoop::removeObserver);
  pre_wait_observer_->invalidate();
  RemoveFromModes(loop, nesting_deferred_work_source_, &platform::RunLoop::removeSource);
  nesting_deferred_work_source_->invalidate();
  RemoveFromModes(loop, idle_work_source_, &platform::RunLoop::removeSource);
  idle_work_source_->invalidate();
  RemoveFromModes(loop, work_source_, &platform::RunLoop::removeSource);
  work_source_->invalidate();
  RemoveFromModes(loop, delayed_work_timer_, &platform::RunLoop::removeTimer);
  delayed_work_timer_->invalidate();
}

TimeTicks MessagePumpCFRunLoopBase::Now() { return tick_clock_ ? tick_clock_->NowTicks() : TimeTicks::Now(); }

// May be called again from inside a task. The previous delegate and level are saved on the stack
// and put back afterwards, so the outer Run continues with its own. Example: called at level 1, it
// expects its run loop at level 2.
void MessagePumpCFRunLoopBase::Run(Delegate* delegate) {
  // The run loop entered by DoRun runs one level deeper than now.
  int last_run_nesting_level = run_nesting_level_;
  run_nesting_level_ = nesting_level_ + 1;
  Delegate* last_delegate = delegate_;
  SetDelegate(delegate);
  DoRun(delegate);
  SetDelegate(last_delegate);
  run_nesting_level_ = last_run_nesting_level;
}

void MessagePumpCFRunLoopBase::SetDelegate(Delegate* delegate) {
  delegate_ = delegate;
  // Clearing the delegate leaves both flags alone, so work noted earlier still waits for the next
  // delegate.
  if (!delegate) return;
  if (delegateless_work_) {
    work_source_->signal();
    delegateless_work_ = false;
  }
  if (delegateless_idle_work_) {
    idle_work_source_->signal();
    delegateless_idle_work_ = false;
  }
}

void MessagePumpCFRunLoopBase::ScheduleWork() { work_source_->signal(); }

// The delay is measured on the pump's clock, then added to the run loop's own time, since the
// timer fires by the latter. The addition saturates, so a very distant time cannot overflow.
void MessagePumpCFRunLoopBase::ScheduleDelayedWork(const TimeTicks& delayed_work_time) {
  TimeDelta delta = delayed_work_time - Now();
  platform::TimePoint fire_date = platform::addSaturated(run_loop_->now(), ToRunLoopDuration(delta));
  delayed_work_timer_->setNextFireDate(fire_date);
  platform::Duration tolerance = platform::Duration::zero();
  // Maximum slack lets the timer be late by half the delay: 100 ms ahead gives 50 ms of tolerance.
  // Overdue times get none.
  if (timer_slack_ == TIMER_SLACK_MAXIMUM && delta > TimeDelta()) tolerance = ToRunLoopDuration(delta * 0.5);
  delayed_work_timer_->setTolerance(tolerance);
}

bool MessagePumpCFRunLoopBase::RunWork() {
  if (!delegate_) {
    // Picked up when a delegate is set.
    delegateless_work_ = true;
    return false;
  }
  // One immediate and at most one delayed task per pass, so other sources of the run loop get
  // their turn between passes.
  bool did_work = delegate_->DoWork();
  TimeTicks next_time;
  delegate_->DoDelayedWork(&next_time);

  bool resignal_work_source = did_work;
  // After immediate work the timer is left as it was: the pass signalled below asks for the next
  // delayed time again and arms it once no immediate task ran.
  if (!did_work && !next_time.is_null()) {
    TimeDelta delay = next_time - Now();
    if (delay > TimeDelta()) {
      ScheduleDelayedWork(next_time);
    } else {
      // Already due: handled by another pass right away, not by the timer.
      resignal_work_source = true;
    }
  }
  if (resignal_work_source) work_source_->signal();
  return resignal_work_source;
}

bool MessagePumpCFRunLoopBase::RunIdleWork() {
  if (!delegate_) {
    delegateless_idle_work_ = true;
    return false;
  }
  bool did_work = delegate_->DoIdleWork();
  if (did_work) idle_work_source_->signal();
  return did_work;
}

bool MessagePumpCFRunLoopBase::RunNestingDeferredWork() {
  if (!delegate_) return false;
  // Idle work is tried directly only if no normal work was found; otherwise it is signalled, so
  // that it still gets its turn.
  if (RunWork()) {
    idle_work_source_->signal();
    return true;
  }
  return RunIdleWork();
}

void MessagePumpCFRunLoopBase::MaybeScheduleNestingDeferredWork() {
  // True only after a deeper run has ended. Example: an inner run raised the deepest level to 2;
  // back at level 1, 1 < 2 signals once, and lowering the mark to 1 stops repeats.
  if (nesting_level_ < deepest_nesting_level_) {
    deepest_nesting_level_ = nesting_level_;
    nesting_deferred_work_source_->signal();
  }
}

void MessagePumpCFRunLoopBase::EnterExitObserver(platform::Activity activity) {
  if (activity == platform::kActivityExit) {
    // Checked before the decrement, while the level is still that of the run now ending. This
    // catches an outer run that exits right after an inner one, without reaching its other
    // observers.
    MaybeScheduleNestingDeferredWork();
    --nesting_level_;
  } else if (activity == platform::kActivityEntry) {
    ++nesting_level_;
    if (nesting_level_ > deepest_nesting_level_) deepest_nesting_level_ = nesting_level_;
  }
  EnterExitRunLoop(activity);
}

void MessagePumpCFRunLoopBase::EnterExitRunLoop(platform::Activity /*activity*/) {}

// MessagePumpCFRunLoop ------------------------------------------------------------

MessagePumpCFRunLoop::MessagePumpCFRunLoop() = default;
MessagePumpCFRunLoop::~MessagePumpCFRunLoop() = default;

void MessagePumpCFRunLoop::DoRun(Delegate* /*delegate*/) {
  for (;;) {
    // Results other than finished or stopped do not end the pump's run; the loop is simply entered
    // again.
    platform::RunResult result = run_loop().run(platform::kDefaultMode, platform::kForever, false);
    if (result == platform::RunResult::kFinished || result == platform::RunResult::kStopped) break;
  }
}

void MessagePumpCFRunLoop::Quit() {
  if (nesting_level() == run_nesting_level()) {
    run_loop().stop();
  } else {
    // Another run loop is nested inside this pump's run: stop once it exits.
    quit_pending_ = true;
  }
}

void MessagePumpCFRunLoop::EnterExitRunLoop(platform::Activity activity) {
  // The level is already decremented here. With this pump's run at level 2 and another at 3, the
  // exit of the inner one brings it to 2, which matches, and the postponed stop takes effect.
  if (activity == platform::kActivityExit && nesting_level() == run_nesting_level() && quit_pending_) {
    run_loop().stop();
    quit_pending_ = false;
  }
}

// MessagePumpNSRunLoop ------------------------------------------------------------

MessagePumpNSRunLoop::MessagePumpNSRunLoop() {
  quit_source_ = platform::Source::create(0, [] {});
  run_loop().addSource(quit_source_, platform::kCommonModes);
  run_loop().addSource(quit_source_, kMessageLoopExclusiveRunLoopMode);
}

MessagePumpNSRunLoop::~MessagePumpNSRunLoop() {
  // Must happen here, as the base destructor knows nothing of this source; the base still holds
  // the run loop at this point.
  run_loop().removeSource(quit_source_, kMessageLoopExclusiveRunLoopMode);
  run_loop().removeSource(quit_source_, platform::kCommonModes);
  quit_source_->invalidate();
}

void MessagePumpNSRunLoop::DoRun(Delegate* /*delegate*/) {
  while (keep_running_) {
    // One handled source per run, like running the loop "before a distant
    // date": the flag is checked between them.
    run_loop().run(platform::kDefaultMode, platform::kForever, true);
  }
  // Reset for the next Run, and for an outer DoRun that tests the same flag once a nested one has
  // quit.
  keep_running_ = true;
}

void MessagePumpNSRunLoop::Quit() {
  // Cleared before the signal, so the loop in DoRun finds it false when the current run returns.
  keep_running_ = false;
  quit_source_->signal();
  run_loop().wakeUp();
}

// MessagePumpUIApplication --------------------------------------------------------

MessagePumpUIApplication::MessagePumpUIApplication() = default;
MessagePumpUIApplication::~MessagePumpUIApplication() = default;

void MessagePumpUIApplication::DoRun(Delegate* /*delegate*/) {}

void MessagePumpUIApplication::Quit() {}

void MessagePumpUIApplication::Attach(Delegate* delegate) {
  CHECK(!run_loop_for_attach_) << "attached twice";
  run_loop_for_attach_ = std::make_unique<RunLoop>();
  CHECK(run_loop_for_attach_->BeforeRun());
  // Unlike in Run, the delegate stays set after returning, so callouts from the application's run
  // loop reach it. Setting it also signals work that arrived earlier.
  SetDelegate(delegate);
}

scoped_ptr<MessagePump> MessagePumpMac::Create() {
  if (platform::isMainThread()) return scoped_ptr<MessagePump>(new MessagePumpUIApplication());
  return scoped_ptr<MessagePump>(new MessagePumpNSRunLoop());
}

}  // namespace base
