/*
 * Reduces raw power events to real changes and passes those on to the monitor's observers. An
 * event finds the monitor and its source, compares and updates the saved state under the source's
 * lock, and notifies once the lock is released.
 */
#include "base/power_monitor/power_monitor_source.h"

#include "base/power_monitor/power_monitor.h"

namespace base {

PowerMonitorSource::PowerMonitorSource() = default;
PowerMonitorSource::~PowerMonitorSource() = default;

bool PowerMonitorSource::IsOnBatteryPower() {
  AutoLock lock(lock_);
  return on_battery_power_;
}

// static
void PowerMonitorSource::ProcessPowerEvent(PowerEvent event_id) {
  PowerMonitor* monitor = PowerMonitor::Get();
  if (!monitor) return;
  PowerMonitorSource* source = monitor->Source();
  if (!source) return;

  // Decided under the lock, broadcast without it.
  switch (event_id) {
    case POWER_STATE_EVENT: {
      // Asked before lock_ is taken, so a slow override does not hold up readers of the saved
      // state.
      bool on_battery = source->IsOnBatteryPowerImpl();
      bool changed;
      {
        AutoLock lock(source->lock_);
        changed = source->on_battery_power_ != on_battery;
        source->on_battery_power_ = on_battery;
      }
      if (changed) monitor->NotifyPowerStateChange(on_battery);
      break;
    }
    case SUSPEND_EVENT: {
      bool report;
      {
        AutoLock lock(source->lock_);
        report = !source->suspended_;
        source->suspended_ = true;
      }
      if (report) monitor->NotifySuspend();
      break;
    }
    case RESUME_EVENT: {
      bool report;
      {
        AutoLock lock(source->lock_);
        // A resume with no suspend before it finds suspended_ false and is not reported.
        report = source->suspended_;
        source->suspended_ = false;
      }
      if (report) monitor->NotifyResume();
      break;
    }
  }
}

}  // namespace base
