#ifndef BASE_MESSAGE_LOOP_INCOMING_TASK_QUEUE_H_
#define BASE_MESSAGE_LOOP_INCOMING_TASK_QUEUE_H_

#include <cstdint>

#include "base/callback.h"
#include "base/location.h"
#include "base/memory/ref_counted.h"
#include "base/pending_task.h"
#include "base/synchronization/lock.h"
#include "base/time/time.h"

namespace base {

class MessageLoop;
class TickClock;

namespace internal {

// The one part of a message loop other threads touch: posted tasks wait here
// until the loop takes them. The pump is woken only when the queue goes from
// empty to non-empty and no wake-up is outstanding, so a burst of posts costs
// one wake-up.
class IncomingTaskQueue : public RefCountedThreadSafe<IncomingTaskQueue> {
 public:
  explicit IncomingTaskQueue(MessageLoop* message_loop);
  IncomingTaskQueue(const IncomingTaskQueue&) = delete;
  IncomingTaskQueue& operator=(const IncomingTaskQueue&) = delete;

  // Any thread. False (and the task dropped) once the loop is gone.
  bool AddToIncomingQueue(const tracked_objects::Location& from_here, const Closure& task,
                          TimeDelta delay, bool nestable);
  // Loop thread: moves everything queued into `work_queue` (which is empty),
  // or notes that the next post must wake the pump.
  void ReloadWorkQueue(TaskQueue* work_queue);
  // Loop thread, at binding: wakes the pump once if tasks wait.
  void StartScheduling();
  // Loop thread, at destruction: every later post fails.
  void WillDestroyCurrentMessageLoop();
  // Where posting reads the time (null: TimeTicks::Now).
  void SetTickClock(TickClock* tick_clock);

 private:
  friend class RefCountedThreadSafe<IncomingTaskQueue>;
  virtual ~IncomingTaskQueue();

  TimeTicks Now();
  void ScheduleWork();

  // Held while the pump is woken (outside incoming_queue_lock_), so the loop
  // is not destroyed meanwhile. Taken before incoming_queue_lock_ where both
  // are held.
  Lock message_loop_lock_;
  // Guards every field below; message_loop_ is written under both locks, so
  // either is enough to read it.
  Lock incoming_queue_lock_;
  TaskQueue incoming_queue_;
  MessageLoop* message_loop_;
  // Wraps modulo 2^32 (kept unsigned so the wrap is defined).
  uint32_t next_sequence_num_ = 0;
  // A wake-up of the pump is outstanding.
  bool message_loop_scheduled_ = false;
  // The loop is bound to its thread.
  bool is_ready_for_scheduling_ = false;
  TickClock* tick_clock_ = nullptr;
};

}  // namespace internal
}  // namespace base

#endif  // BASE_MESSAGE_LOOP_INCOMING_TASK_QUEUE_H_
