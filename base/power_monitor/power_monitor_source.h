#ifndef BASE_POWER_MONITOR_POWER_MONITOR_SOURCE_H_
#define BASE_POWER_MONITOR_POWER_MONITOR_SOURCE_H_

#include "base/synchronization/lock.h"

namespace base {

// Where the power monitor's events come from. A source reports events with
// ProcessPowerEvent from whatever thread learns of them; repeated suspends
// (or resumes) are reported once, and a battery change only when the
// battery state really changed. Owned by the power monitor.
class PowerMonitorSource {
 public:
  enum PowerEvent {
    POWER_STATE_EVENT = 0,
    SUSPEND_EVENT = 1,
    RESUME_EVENT = 2,
  };

  PowerMonitorSource();
  virtual ~PowerMonitorSource();
  PowerMonitorSource(const PowerMonitorSource&) = delete;
  PowerMonitorSource& operator=(const PowerMonitorSource&) = delete;

  // The battery state last seen by a power-state event.
  bool IsOnBatteryPower();

  // Any thread; without a power monitor the event is dropped.
  static void ProcessPowerEvent(PowerEvent event_id);

 protected:
  // Asks the system whether the machine runs on battery now.
  virtual bool IsOnBatteryPowerImpl() = 0;

 private:
  Lock lock_;
  // Both guarded by lock_; each changes only through ProcessPowerEvent.
  bool on_battery_power_ = false;
  bool suspended_ = false;
};

}  // namespace base

#endif  // BASE_POWER_MONITOR_POWER_MONITOR_SOURCE_H_
