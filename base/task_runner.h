#ifndef BASE_TASK_RUNNER_H_
#define BASE_TASK_RUNNER_H_

#include "base/callback.h"
#include "base/location.h"
#include "base/memory/ref_counted.h"
#include "base/time/time.h"

namespace base {

struct TaskRunnerTraits;

// Something that runs posted closures. Posting may happen on any thread; the
// result is false when the task can never run (it is then dropped, and its
// bound values die with the caller's copy of the closure).
class TaskRunner : public RefCountedThreadSafe<TaskRunner, TaskRunnerTraits> {
 public:
  bool PostTask(const tracked_objects::Location& from_here, const Closure& task);
  virtual bool PostDelayedTask(const tracked_objects::Location& from_here, const Closure& task,
                               TimeDelta delay) = 0;
  virtual bool RunsTasksOnCurrentThread() const = 0;

 protected:
  friend struct TaskRunnerTraits;
  TaskRunner() = default;
  virtual ~TaskRunner() = default;
  // Called when the last reference goes; deletes the runner.
  virtual void OnDestruct() const;
};

struct TaskRunnerTraits {
  static void Destruct(const TaskRunner* task_runner);
};

}  // namespace base

#endif  // BASE_TASK_RUNNER_H_
