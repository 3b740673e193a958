#ifndef BASE_MESSAGE_LOOP_MESSAGE_PUMP_H_
#define BASE_MESSAGE_LOOP_MESSAGE_PUMP_H_

#include "base/time/time.h"

namespace base {

class TickClock;

enum TimerSlack { TIMER_SLACK_NONE = 0, TIMER_SLACK_MAXIMUM = 1 };

// What a message loop sleeps and wakes in. Runs on the loop's thread; only
// ScheduleWork may be called from other threads.
class MessagePump {
 public:
  // Implemented by the message loop; the pump calls it on the loop's thread.
  class Delegate {
   public:
    // Runs at most one immediate task; true when there may be more.
    virtual bool DoWork() = 0;
    // Runs at most one due delayed task; `next_delayed_work_time` receives
    // the run time of the next one (null when there is none).
    virtual bool DoDelayedWork(TimeTicks* next_delayed_work_time) = 0;
    // Called when there is nothing else to do; true when it did work.
    virtual bool DoIdleWork() = 0;

   protected:
    virtual ~Delegate() = default;
  };

  MessagePump() = default;
  virtual ~MessagePump() = default;
  MessagePump(const MessagePump&) = delete;
  MessagePump& operator=(const MessagePump&) = delete;

  virtual void Run(Delegate* delegate) = 0;
  virtual void Quit() = 0;
  // Any thread: makes the pump call DoWork soon.
  virtual void ScheduleWork() = 0;
  // Makes the pump call DoDelayedWork at `delayed_work_time`.
  virtual void ScheduleDelayedWork(const TimeTicks& delayed_work_time) = 0;
  virtual void SetTimerSlack(TimerSlack /*timer_slack*/) {}
  // Where the pump reads the time (null: TimeTicks::Now). For tests that
  // run the loop in virtual time.
  virtual void SetTickClock(TickClock* /*tick_clock*/) {}
};

}  // namespace base

#endif  // BASE_MESSAGE_LOOP_MESSAGE_PUMP_H_
