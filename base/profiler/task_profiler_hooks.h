// The points where task profiling attaches to the task runtime. The runtime
// calls these when hooks are installed and does nothing otherwise; the
// profiler installs its implementation once, before threads start.
#ifndef BASE_PROFILER_TASK_PROFILER_HOOKS_H_
#define BASE_PROFILER_TASK_PROFILER_HOOKS_H_

#include <string>

#include "base/time/time.h"

namespace base {
struct TrackingInfo;
}  // namespace base

namespace tracked_objects {

class Births;
class Location;

class TaskProfilerHooks {
 public:
  virtual ~TaskProfilerHooks() = default;

  // A task is being posted from `location`: the birth record the task keeps
  // (null when nothing is tallied).
  virtual Births* TallyABirthIfActive(const Location& location) = 0;
  // The time stamp a posted task records (null when timing is off).
  virtual base::TimeTicks Now() = 0;
  // The calling thread was named.
  virtual void InitializeThreadContext(const std::string& suggested_name) = 0;
  // Around one task run on the calling thread: start the task's stopwatch,
  // then stop it and tally the run against the task's birth.
  virtual void TaskWillRun(const base::TrackingInfo& task) = 0;
  virtual void TaskDidRun(const base::TrackingInfo& task) = 0;
  // Around a (possibly nested) run of a message loop, whose time is excluded
  // from the enclosing task's profile.
  virtual void RunLoopWillRun() = 0;
  virtual void RunLoopDidRun() = 0;
};

// The installed hooks: the task profiler unless SetTaskProfilerHooks chose
// others (or null, for none).
TaskProfilerHooks* GetTaskProfilerHooks();
void SetTaskProfilerHooks(TaskProfilerHooks* hooks);

}  // namespace tracked_objects

#endif  // BASE_PROFILER_TASK_PROFILER_HOOKS_H_
