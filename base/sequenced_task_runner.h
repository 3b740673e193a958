#ifndef BASE_SEQUENCED_TASK_RUNNER_H_
#define BASE_SEQUENCED_TASK_RUNNER_H_

#include "base/task_runner.h"

namespace base {

// A task runner that runs tasks one at a time, in posting order for equal
// run times. A non-nestable task never runs inside a nested run loop.
class SequencedTaskRunner : public TaskRunner {
 public:
  bool PostNonNestableTask(const tracked_objects::Location& from_here, const Closure& task) {
    return PostNonNestableDelayedTask(from_here, task, TimeDelta());
  }
  virtual bool PostNonNestableDelayedTask(const tracked_objects::Location& from_here,
                                          const Closure& task, TimeDelta delay) = 0;

 protected:
  ~SequencedTaskRunner() override = default;
};

}  // namespace base

#endif  // BASE_SEQUENCED_TASK_RUNNER_H_
