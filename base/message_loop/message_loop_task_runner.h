#ifndef BASE_MESSAGE_LOOP_MESSAGE_LOOP_TASK_RUNNER_H_
#define BASE_MESSAGE_LOOP_MESSAGE_LOOP_TASK_RUNNER_H_

#include "base/message_loop/incoming_task_queue.h"
#include "base/single_thread_task_runner.h"
#include "base/synchronization/lock.h"
#include "base/threading/platform_thread.h"

namespace base::internal {

// The task runner of a message loop: hands tasks to its incoming queue. It
// runs tasks on no thread until the loop binds.
class MessageLoopTaskRunner : public SingleThreadTaskRunner {
 public:
  explicit MessageLoopTaskRunner(scoped_refptr<IncomingTaskQueue> incoming_queue);

  // Loop thread, at binding.
  void BindToCurrentThread();

  bool PostDelayedTask(const tracked_objects::Location& from_here, const Closure& task,
                       TimeDelta delay) override;
  bool PostNonNestableDelayedTask(const tracked_objects::Location& from_here, const Closure& task,
                                  TimeDelta delay) override;
  bool RunsTasksOnCurrentThread() const override;

 private:
  ~MessageLoopTaskRunner() override;

  scoped_refptr<IncomingTaskQueue> incoming_queue_;
  mutable Lock valid_thread_id_lock_;
  PlatformThreadId valid_thread_id_ = kInvalidThreadId;
};

}  // namespace base::internal

#endif  // BASE_MESSAGE_LOOP_MESSAGE_LOOP_TASK_RUNNER_H_
