#include "base/message_loop/incoming_task_queue.h"

#include "base/message_loop/message_loop.h"
#include "base/time/tick_clock.h"

namespace base::internal {

IncomingTaskQueue::IncomingTaskQueue(MessageLoop* message_loop) : message_loop_(message_loop) {}

IncomingTaskQueue::~IncomingTaskQueue() = default;

TimeTicks IncomingTaskQueue::Now() { return tick_clock_ ? tick_clock_->NowTicks() : TimeTicks::Now(); }

void IncomingTaskQueue::SetTickClock(TickClock* tick_clock) {
  AutoLock locked(incoming_queue_lock_);
  tick_clock_ = tick_clock;
}

bool IncomingTaskQueue::AddToIncomingQueue(const tracked_objects::Location& from_here, const Closure& task,
                                           TimeDelta delay, bool nestable) {
  // Built before the lock is taken: copying the callback, the birth tally
  // and the posting time touch nothing shared, and the loop's thread reloads
  // under this lock, so every moment the lock is held here holds it up. What
  // orders the task (its run time and sequence number) is still assigned
  // under the lock, so tasks posted from several threads keep one total
  // order for equal run times.
  PendingTask pending_task(from_here, task, TimeTicks(), nestable);

  bool wake;
  {
    AutoLock locked(incoming_queue_lock_);
    // A delay below 1 us runs as soon as possible (null run time).
    if (delay > TimeDelta()) pending_task.delayed_run_time = Now() + delay;

    if (!message_loop_) {
      // The loop is gone. The bound values die with the caller's copy of the
      // closure, on the posting thread.
      pending_task.task.Reset();
      return false;
    }

    pending_task.sequence_num = static_cast<int>(next_sequence_num_++);
    message_loop_->task_annotator()->DidQueueTask("MessageLoop::PostTask", pending_task);

    const bool was_empty = incoming_queue_.empty();
    incoming_queue_.push(std::move(pending_task));

    wake = is_ready_for_scheduling_ && !message_loop_scheduled_ && was_empty;
    if (wake) message_loop_scheduled_ = true;
  }
  if (wake) ScheduleWork();
  return true;
}

void IncomingTaskQueue::ScheduleWork() {
  // Outside the queue's lock: waking a sleeping pump is a system call, and
  // with the lock held every other post and the loop's own reload would
  // wait for it (and the loop, just woken, would go to sleep on the lock).
  // The loop's lock only keeps the loop alive meanwhile. A wake-up that
  // comes late, after the loop already took the task, costs one empty pass.
  AutoLock loop_locked(message_loop_lock_);
  if (message_loop_) message_loop_->ScheduleWork();
}

void IncomingTaskQueue::ReloadWorkQueue(TaskQueue* work_queue) {
  AutoLock lock(incoming_queue_lock_);
  if (incoming_queue_.empty()) {
    // The next post wakes the pump again.
    message_loop_scheduled_ = false;
  } else {
    incoming_queue_.swap(*work_queue);
  }
}

void IncomingTaskQueue::StartScheduling() {
  bool wake;
  {
    AutoLock lock(incoming_queue_lock_);
    is_ready_for_scheduling_ = true;
    wake = !incoming_queue_.empty() && message_loop_;
    if (wake) message_loop_scheduled_ = true;
  }
  if (wake) ScheduleWork();
}

void IncomingTaskQueue::WillDestroyCurrentMessageLoop() {
  AutoLock loop_locked(message_loop_lock_);
  AutoLock lock(incoming_queue_lock_);
  message_loop_ = nullptr;
}

}  // namespace base::internal
