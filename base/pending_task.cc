#include "base/pending_task.h"

namespace base {

PendingTask::PendingTask(const tracked_objects::Location& posted_from_in, Closure task_in)
    : TrackingInfo(posted_from_in, TimeTicks()), task(std::move(task_in)), posted_from(posted_from_in) {}

PendingTask::PendingTask(const tracked_objects::Location& posted_from_in, Closure task_in,
                         TimeTicks delayed_run_time_in, bool nestable_in)
    : TrackingInfo(posted_from_in, delayed_run_time_in),
      task(std::move(task_in)),
      posted_from(posted_from_in),
      nestable(nestable_in) {}

PendingTask::~PendingTask() = default;

bool PendingTask::operator<(const PendingTask& other) const {
  if (delayed_run_time < other.delayed_run_time) return false;
  if (delayed_run_time > other.delayed_run_time) return true;
  // Equal run times: the one posted later is "less". The difference is taken
  // in unsigned arithmetic so that wrapped numbers still order correctly.
  return static_cast<int32_t>(static_cast<uint32_t>(sequence_num) -
                              static_cast<uint32_t>(other.sequence_num)) > 0;
}

}  // namespace base
