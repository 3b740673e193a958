#ifndef BASE_POWER_MONITOR_POWER_OBSERVER_H_
#define BASE_POWER_MONITOR_POWER_OBSERVER_H_

namespace base {

// Told about power events on the thread that registered it (PowerMonitor).
class PowerObserver {
 public:
  // The machine moved to or from battery power.
  virtual void OnPowerStateChange(bool /*on_battery_power*/) {}
  // The application went to the background, where the system may suspend it.
  virtual void OnSuspend() {}
  // It is coming back to the foreground.
  virtual void OnResume() {}

 protected:
  virtual ~PowerObserver() = default;
};

}  // namespace base

#endif  // BASE_POWER_MONITOR_POWER_OBSERVER_H_
