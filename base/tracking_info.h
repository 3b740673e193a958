#ifndef BASE_TRACKING_INFO_H_
#define BASE_TRACKING_INFO_H_

#include "base/time/time.h"

namespace tracked_objects {
class Births;
class Location;
}  // namespace tracked_objects

namespace base {

// What task profiling records about a posted task: its birth (when
// profiling tallies), when it was posted (null when timing is off), and
// when it is meant to run (null: as soon as possible).
struct TrackingInfo {
  TrackingInfo();
  TrackingInfo(const tracked_objects::Location& posted_from, TimeTicks delayed_run_time);
  TrackingInfo(const TrackingInfo&) = default;
  TrackingInfo& operator=(const TrackingInfo&) = default;
  ~TrackingInfo() = default;

  // The time the task became runnable: its delayed run time, else its
  // posting time.
  TimeTicks EffectiveTimePosted() const { return delayed_run_time.is_null() ? time_posted : delayed_run_time; }

  tracked_objects::Births* birth_tally = nullptr;
  TimeTicks time_posted;
  TimeTicks delayed_run_time;
};

}  // namespace base

#endif  // BASE_TRACKING_INFO_H_
