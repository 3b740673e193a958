// The process's power monitor: power events from its source reach every
// registered PowerObserver on the observer's own thread (as posted tasks).
// At most one exists at a time.
#ifndef BASE_POWER_MONITOR_POWER_MONITOR_H_
#define BASE_POWER_MONITOR_POWER_MONITOR_H_

#include "base/memory/ref_counted.h"
#include "base/memory/scoped_ptr.h"
#include "base/observer_list_threadsafe.h"
#include "base/power_monitor/power_monitor_source.h"
#include "base/power_monitor/power_observer.h"

namespace base {

class PowerMonitor {
 public:
  // Takes the source and becomes the process's monitor.
  explicit PowerMonitor(scoped_ptr<PowerMonitorSource> source);
  // Deletes the source first (which stops its events), then stops being the
  // process's monitor.
  ~PowerMonitor();
  PowerMonitor(const PowerMonitor&) = delete;
  PowerMonitor& operator=(const PowerMonitor&) = delete;

  // The process's monitor, or null.
  static PowerMonitor* Get();

  // On the observer's thread, which must run a message loop to be told.
  void AddObserver(PowerObserver* observer);
  void RemoveObserver(PowerObserver* observer);

  PowerMonitorSource* Source();
  bool IsOnBatteryPower();

 private:
  friend class PowerMonitorSource;

  void NotifyPowerStateChange(bool on_battery_power);
  void NotifySuspend();
  void NotifyResume();

  scoped_refptr<ObserverListThreadSafe<PowerObserver>> observers_;
  scoped_ptr<PowerMonitorSource> source_;
};

}  // namespace base

#endif  // BASE_POWER_MONITOR_POWER_MONITOR_H_
