/*
 * Reduces an immediate post to a delayed one with zero delay, and routes deletion through the
 * virtual OnDestruct so a subclass can change it.
 */
#include "base/task_runner.h"

namespace base {

bool TaskRunner::PostTask(const tracked_objects::Location& from_here, const Closure& task) {
  return PostDelayedTask(from_here, task, TimeDelta());
}

void TaskRunner::OnDestruct() const { delete this; }

void TaskRunnerTraits::Destruct(const TaskRunner* task_runner) { task_runner->OnDestruct(); }

}  // namespace base
