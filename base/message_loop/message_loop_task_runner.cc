/*
 * Forwards posted tasks to the loop's incoming queue, whose answer becomes the return value, and
 * tells callers whether they are on the bound thread.
 */
#include "base/message_loop/message_loop_task_runner.h"

namespace base::internal {

MessageLoopTaskRunner::MessageLoopTaskRunner(scoped_refptr<IncomingTaskQueue> incoming_queue)
    : incoming_queue_(std::move(incoming_queue)) {}

MessageLoopTaskRunner::~MessageLoopTaskRunner() = default;

void MessageLoopTaskRunner::BindToCurrentThread() {
  AutoLock lock(valid_thread_id_lock_);
  valid_thread_id_ = PlatformThread::CurrentId();
}

bool MessageLoopTaskRunner::PostDelayedTask(const tracked_objects::Location& from_here, const Closure& task,
                                            TimeDelta delay) {
  // The last argument marks the task as nestable.
  return incoming_queue_->AddToIncomingQueue(from_here, task, delay, true);
}

bool MessageLoopTaskRunner::PostNonNestableDelayedTask(const tracked_objects::Location& from_here,
                                                       const Closure& task, TimeDelta delay) {
  return incoming_queue_->AddToIncomingQueue(from_here, task, delay, false);
}

// Callers on other threads may ask while the loop binds, hence the lock. Until then the id is
// kInvalidThreadId and the answer is false.
bool MessageLoopTaskRunner::RunsTasksOnCurrentThread() const {
  AutoLock lock(valid_thread_id_lock_);
  return valid_thread_id_ != kInvalidThreadId && valid_thread_id_ == PlatformThread::CurrentId();
}

}  // namespace base::internal
