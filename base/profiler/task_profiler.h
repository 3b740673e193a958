#ifndef BASE_PROFILER_TASK_PROFILER_H_
#define BASE_PROFILER_TASK_PROFILER_H_

#include <string>

#include "base/profiler/task_profiler_hooks.h"

namespace tracked_objects {

// The task runtime's profiling hooks backed by ThreadData: births on post,
// a stopwatch around every task run and every nested run loop, deaths
// tallied when a task's stopwatch stops. Stopwatches are kept per thread in
// a stack, so a nested loop's time is excluded from the task that ran it.
// Stateless apart from that per-thread stack; one instance for the process.
class TaskProfiler : public TaskProfilerHooks {
 public:
  static TaskProfiler* GetInstance();

  Births* TallyABirthIfActive(const Location& location) override;
  base::TimeTicks Now() override;
  void InitializeThreadContext(const std::string& suggested_name) override;
  void TaskWillRun(const base::TrackingInfo& task) override;
  void TaskDidRun(const base::TrackingInfo& task) override;
  void RunLoopWillRun() override;
  void RunLoopDidRun() override;
};

}  // namespace tracked_objects

#endif  // BASE_PROFILER_TASK_PROFILER_H_
