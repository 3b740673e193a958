#ifndef BASE_PENDING_TASK_H_
#define BASE_PENDING_TASK_H_

#include <queue>
#include <vector>

#include "base/callback.h"
#include "base/location.h"
#include "base/time/time.h"
#include "base/tracking_info.h"

namespace base {

// One queued task: the closure, where it was posted, when it may run and its
// place in the posting order.
struct PendingTask : public TrackingInfo {
  PendingTask(const tracked_objects::Location& posted_from, Closure task);
  PendingTask(const tracked_objects::Location& posted_from, Closure task, TimeTicks delayed_run_time,
              bool nestable);
  PendingTask(PendingTask&& other) noexcept = default;
  PendingTask(const PendingTask& other) = default;
  PendingTask& operator=(PendingTask&& other) noexcept = default;
  PendingTask& operator=(const PendingTask& other) = default;
  ~PendingTask();

  // "Less" means "runs later": a later run time, or an equal one with a
  // later sequence number. A max-heap then yields the earliest run time
  // first, and posting order among equal run times. Sequence numbers are
  // compared modulo 2^32, so the order survives their wrap-around.
  bool operator<(const PendingTask& other) const;

  Closure task;
  tracked_objects::Location posted_from;
  // Assigned when the task enters an incoming queue; wraps modulo 2^32.
  int sequence_num = 0;
  // A non-nestable task never runs inside a nested run of its loop.
  bool nestable = true;
};

using TaskQueue = std::queue<PendingTask>;
using DelayedTaskQueue = std::priority_queue<PendingTask>;

}  // namespace base

#endif  // BASE_PENDING_TASK_H_
