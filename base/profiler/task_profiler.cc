#include "base/profiler/task_profiler.h"

#include <deque>

#include "base/tracked_objects.h"
#include "base/tracking_info.h"

namespace tracked_objects {
namespace {

// The running stopwatches of this thread, innermost last. A deque keeps
// their addresses fixed while nested ones come and go, which the enclosing
// links between stopwatches rely on.
std::deque<TaskStopwatch>& Stopwatches() {
  thread_local std::deque<TaskStopwatch> stopwatches;
  return stopwatches;
}

}  // namespace

TaskProfiler* TaskProfiler::GetInstance() {
  static TaskProfiler* instance = new TaskProfiler;
  return instance;
}

Births* TaskProfiler::TallyABirthIfActive(const Location& location) {
  return ThreadData::TallyABirthIfActive(location);
}

base::TimeTicks TaskProfiler::Now() { return ThreadData::NowTicks(); }

void TaskProfiler::InitializeThreadContext(const std::string& suggested_name) {
  ThreadData::InitializeThreadContext(suggested_name);
}

void TaskProfiler::TaskWillRun(const base::TrackingInfo&) {
  Stopwatches().emplace_back().Start();
}

void TaskProfiler::TaskDidRun(const base::TrackingInfo& task) {
  std::deque<TaskStopwatch>& stopwatches = Stopwatches();
  if (stopwatches.empty()) return;  // hooks installed while the task ran
  TaskStopwatch& stopwatch = stopwatches.back();
  stopwatch.Stop();
  ThreadData::TallyRunOnNamedThreadIfTracking(task, stopwatch);
  stopwatches.pop_back();
}

void TaskProfiler::RunLoopWillRun() { Stopwatches().emplace_back().Start(); }

void TaskProfiler::RunLoopDidRun() {
  std::deque<TaskStopwatch>& stopwatches = Stopwatches();
  if (stopwatches.empty()) return;
  stopwatches.back().Stop();
  stopwatches.pop_back();
}

}  // namespace tracked_objects
