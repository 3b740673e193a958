// One-shot and repeating timers on a task runner (the current thread's by
// default). A timer is used on one thread. Its user task may delete or
// restart the timer.
#ifndef BASE_TIMER_TIMER_H_
#define BASE_TIMER_TIMER_H_

#include "base/callback.h"
#include "base/location.h"
#include "base/memory/ref_counted.h"
#include "base/single_thread_task_runner.h"
#include "base/threading/platform_thread.h"
#include "base/time/time.h"

namespace base {

class BaseTimerTaskInternal;
class TickClock;

class Timer {
 public:
  // retain_user_task: Stop keeps the task so Reset can restart it.
  Timer(bool retain_user_task, bool is_repeating);
  // Stops the timer and abandons any outstanding task.
  virtual ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  virtual bool IsRunning() const { return is_running_; }
  virtual TimeDelta GetCurrentDelay() const { return delay_; }
  // Only before anything was posted.
  virtual void SetTaskRunner(scoped_refptr<SingleThreadTaskRunner> task_runner);
  virtual void Start(const tracked_objects::Location& posted_from, TimeDelta delay, const Closure& user_task);
  // The outstanding task is not abandoned: it finds the timer stopped.
  virtual void Stop();
  // Restarts the countdown with the current delay. An outstanding task that
  // would run no earlier than the new time is reused.
  virtual void Reset();

  const Closure& user_task() const { return user_task_; }
  const TimeTicks& desired_run_time() const { return desired_run_time_; }
  // Where the timer reads the time (null: TimeTicks::Now).
  void SetTickClockForTesting(TickClock* tick_clock) { tick_clock_ = tick_clock; }

 private:
  friend class BaseTimerTaskInternal;

  TimeTicks Now() const;
  void PostNewScheduledTask(TimeDelta delay);
  scoped_refptr<SingleThreadTaskRunner> GetTaskRunner();
  void AbandonScheduledTask();
  // The outstanding task died without running.
  void AbandonAndStop();
  void RunScheduledTask();

  // The cell of the outstanding task; owned by that task. Null when none.
  BaseTimerTaskInternal* scheduled_task_ = nullptr;
  scoped_refptr<SingleThreadTaskRunner> task_runner_;
  tracked_objects::Location posted_from_;
  TimeDelta delay_;
  Closure user_task_;
  TimeTicks scheduled_run_time_;
  TimeTicks desired_run_time_;
  PlatformThreadId thread_id_ = kInvalidThreadId;
  const bool is_repeating_;
  const bool retain_user_task_;
  bool is_running_ = false;
  TickClock* tick_clock_ = nullptr;
};

class OneShotTimer : public Timer {
 public:
  OneShotTimer() : Timer(false, false) {}
};

class RepeatingTimer : public Timer {
 public:
  RepeatingTimer() : Timer(true, true) {}
};

}  // namespace base

#endif  // BASE_TIMER_TIMER_H_
