/*
 * Stamps a new task with its birth record and posting time through the installed profiler hooks;
 * without hooks both keep their null defaults.
 */
#include "base/tracking_info.h"

#include "base/profiler/task_profiler_hooks.h"

namespace base {

TrackingInfo::TrackingInfo() = default;

TrackingInfo::TrackingInfo(const tracked_objects::Location& posted_from, TimeTicks delayed_run)
    : delayed_run_time(delayed_run) {
  if (auto* hooks = tracked_objects::GetTaskProfilerHooks()) {
    birth_tally = hooks->TallyABirthIfActive(posted_from);
    time_posted = hooks->Now();
  }
}

}  // namespace base
