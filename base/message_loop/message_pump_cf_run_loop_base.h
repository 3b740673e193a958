// Message pumps on the thread's run loop (platform/runloop). The loop's work
// is attached to the run loop as three sources, a timer and three observers,
// so tasks interleave with everything else the thread's run loop serves (on
// the IO thread: descriptor watchers).
#ifndef BASE_MESSAGE_LOOP_MESSAGE_PUMP_CF_RUN_LOOP_BASE_H_
#define BASE_MESSAGE_LOOP_MESSAGE_PUMP_CF_RUN_LOOP_BASE_H_

#include <memory>

#include "base/memory/scoped_ptr.h"
#include "base/message_loop/message_pump.h"
#include "platform/runloop/observer.h"

namespace platform {
class Observer;
class RunLoop;
class Source;
class Timer;
}  // namespace platform

namespace base {

class RunLoop;

// Lives on the thread that made it and serves that thread's run loop.
class MessagePumpCFRunLoopBase : public MessagePump {
 public:
  // The private mode the pump's work also serves, besides the common modes.
  static constexpr char kMessageLoopExclusiveRunLoopMode[] = "kMessageLoopExclusiveRunLoopMode";

  void Run(Delegate* delegate) override;
  // Any thread: signals the work source (which wakes the run loop).
  void ScheduleWork() override;
  void ScheduleDelayedWork(const TimeTicks& delayed_work_time) override;
  void SetTimerSlack(TimerSlack timer_slack) override { timer_slack_ = timer_slack; }
  void SetTickClock(TickClock* tick_clock) override { tick_clock_ = tick_clock; }

 protected:
  MessagePumpCFRunLoopBase();
  ~MessagePumpCFRunLoopBase() override;

  virtual void DoRun(Delegate* delegate) = 0;
  // Called by the enter-exit observer after the nesting bookkeeping.
  virtual void EnterExitRunLoop(platform::Activity activity);

  platform::RunLoop& run_loop() { return *run_loop_; }
  int nesting_level() const { return nesting_level_; }
  int run_nesting_level() const { return run_nesting_level_; }
  Delegate* delegate() const { return delegate_; }
  // A non-null delegate picks up work that arrived without one.
  void SetDelegate(Delegate* delegate);

 private:
  TimeTicks Now();
  bool RunWork();
  bool RunIdleWork();
  bool RunNestingDeferredWork();
  // Work deferred while a nested run ran is picked up once the thread is
  // back at the outer level.
  void MaybeScheduleNestingDeferredWork();
  void EnterExitObserver(platform::Activity activity);

  std::shared_ptr<platform::RunLoop> run_loop_;
  std::shared_ptr<platform::Timer> delayed_work_timer_;
  std::shared_ptr<platform::Source> work_source_;
  std::shared_ptr<platform::Source> idle_work_source_;
  std::shared_ptr<platform::Source> nesting_deferred_work_source_;
  std::shared_ptr<platform::Observer> pre_wait_observer_;
  std::shared_ptr<platform::Observer> pre_source_observer_;
  std::shared_ptr<platform::Observer> enter_exit_observer_;
  // The running loop; null while no Run is active.
  Delegate* delegate_ = nullptr;
  TimerSlack timer_slack_ = TIMER_SLACK_NONE;
  // Runs of the thread's run loop active now (entries minus exits).
  int nesting_level_ = 0;
  // The nesting level this pump's innermost Run runs at.
  int run_nesting_level_ = 0;
  int deepest_nesting_level_ = 0;
  bool delegateless_work_ = false;
  bool delegateless_idle_work_ = false;
  TickClock* tick_clock_ = nullptr;
};

// The pump of default loops: runs the run loop in its default mode until
// stopped.
class MessagePumpCFRunLoop : public MessagePumpCFRunLoopBase {
 public:
  MessagePumpCFRunLoop();
  ~MessagePumpCFRunLoop() override;

  void DoRun(Delegate* delegate) override;
  // Deferred while a run loop that is not this pump's own is nested inside
  // its run, until that inner run exits.
  void Quit() override;

 private:
  void EnterExitRunLoop(platform::Activity activity) override;
  bool quit_pending_ = false;
};

// The pump of UI loops off the main thread (and base of the IO pump): runs
// the run loop one handled source at a time while it should keep running.
class MessagePumpNSRunLoop : public MessagePumpCFRunLoopBase {
 public:
  MessagePumpNSRunLoop();
  ~MessagePumpNSRunLoop() override;

  void DoRun(Delegate* delegate) override;
  void Quit() override;

 private:
  // Signalled by Quit so that the current run returns; does nothing itself.
  std::shared_ptr<platform::Source> quit_source_;
  bool keep_running_ = true;
};

// The pump of a UI loop on the main thread, which the application's own run
// loop drives: Run and Quit do nothing; Attach hooks the loop in.
class MessagePumpUIApplication : public MessagePumpCFRunLoopBase {
 public:
  MessagePumpUIApplication();
  ~MessagePumpUIApplication() override;

  void DoRun(Delegate* delegate) override;
  void Quit() override;
  // Hooks the current loop into the application's run loop without running.
  virtual void Attach(Delegate* delegate);

 private:
  std::unique_ptr<RunLoop> run_loop_for_attach_;
};

class MessagePumpMac {
 public:
  // The pump for a UI loop: the application pump on the main thread, the
  // run-loop pump elsewhere.
  static scoped_ptr<MessagePump> Create();
};

}  // namespace base

#endif  // BASE_MESSAGE_LOOP_MESSAGE_PUMP_CF_RUN_LOOP_BASE_H_
