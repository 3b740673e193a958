#include "base/timer/timer.h"

#include "base/bind.h"
#include "base/logging.h"
#include "base/thread_task_runner_handle.h"
#include "base/time/tick_clock.h"

namespace base {

// The cell owned by a posted timer task: a back pointer to its timer, cleared
// when the timer abandons the task.
class BaseTimerTaskInternal {
 public:
  explicit BaseTimerTaskInternal(Timer* timer) : timer_(timer) {}
  ~BaseTimerTaskInternal() {
    // Destroyed without running (its loop died) while still attached: the
    // timer stops and forgets this task.
    if (timer_) timer_->AbandonAndStop();
  }

  void Run() {
    if (!timer_) return;  // abandoned
    timer_->scheduled_task_ = nullptr;
    Timer* timer = timer_;
    timer_ = nullptr;
    timer->RunScheduledTask();
  }

  void Abandon() { timer_ = nullptr; }

 private:
  Timer* timer_;
};

Timer::Timer(bool retain_user_task, bool is_repeating)
    : is_repeating_(is_repeating), retain_user_task_(retain_user_task) {}

Timer::~Timer() {
  // Stop first (a retained task is kept no longer), then abandon.
  Stop();
  AbandonScheduledTask();
}

TimeTicks Timer::Now() const { return tick_clock_ ? tick_clock_->NowTicks() : TimeTicks::Now(); }

void Timer::SetTaskRunner(scoped_refptr<SingleThreadTaskRunner> task_runner) {
  CHECK(thread_id_ == kInvalidThreadId) << "the task runner is set before anything is posted";
  task_runner_ = std::move(task_runner);
}

void Timer::Start(const tracked_objects::Location& posted_from, TimeDelta delay, const Closure& user_task) {
  posted_from_ = posted_from;
  delay_ = delay;
  user_task_ = user_task;
  Reset();
}

void Timer::Stop() {
  is_running_ = false;
  if (!retain_user_task_) user_task_.Reset();
}

void Timer::Reset() {
  if (!scheduled_task_) {
    PostNewScheduledTask(delay_);
    return;
  }
  desired_run_time_ = delay_ > TimeDelta() ? Now() + delay_ : TimeTicks();
  if (desired_run_time_ >= scheduled_run_time_) {
    // The outstanding task runs no later than wanted: reuse it; it re-posts
    // itself for the remaining time.
    is_running_ = true;
    return;
  }
  AbandonScheduledTask();
  PostNewScheduledTask(delay_);
}

void Timer::PostNewScheduledTask(TimeDelta delay) {
  is_running_ = true;
  scheduled_task_ = new BaseTimerTaskInternal(this);
  Closure task = Bind(&BaseTimerTaskInternal::Run, Owned(scheduled_task_));
  if (delay > TimeDelta()) {
    GetTaskRunner()->PostDelayedTask(posted_from_, task, delay);
    scheduled_run_time_ = desired_run_time_ = Now() + delay;
  } else {
    GetTaskRunner()->PostTask(posted_from_, task);
    scheduled_run_time_ = desired_run_time_ = TimeTicks();
  }
  if (thread_id_ == kInvalidThreadId) thread_id_ = PlatformThread::CurrentId();
}

scoped_refptr<SingleThreadTaskRunner> Timer::GetTaskRunner() {
  return task_runner_ ? task_runner_ : ThreadTaskRunnerHandle::Get();
}

void Timer::AbandonScheduledTask() {
  if (scheduled_task_) {
    scheduled_task_->Abandon();
    scheduled_task_ = nullptr;
  }
}

void Timer::AbandonAndStop() {
  scheduled_task_ = nullptr;
  Stop();
}

void Timer::RunScheduledTask() {
  if (!is_running_) return;

  if (desired_run_time_ > scheduled_run_time_) {
    // Reset moved the time later while this task was outstanding.
    TimeTicks now = Now();
    if (desired_run_time_ > now) {
      PostNewScheduledTask(desired_run_time_ - now);
      return;
    }
  }

  // The task may delete the timer: copy it and finish the bookkeeping first.
  Closure task = user_task_;
  if (is_repeating_) {
    PostNewScheduledTask(delay_);
  } else {
    Stop();
  }
  task.Run();
}

}  // namespace base
