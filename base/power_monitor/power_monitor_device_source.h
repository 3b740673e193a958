#ifndef BASE_POWER_MONITOR_POWER_MONITOR_DEVICE_SOURCE_H_
#define BASE_POWER_MONITOR_POWER_MONITOR_DEVICE_SOURCE_H_

#include <vector>

#include "base/power_monitor/power_monitor_source.h"
#include "platform/dispatch/app_notifications.h"

namespace base {

// The power source of this device: the application's move to the background
// is a suspend, its return to the foreground a resume. The events are
// reported on the thread that posts the application notifications. The
// battery state is not read: it always reads as mains power.
class PowerMonitorDeviceSource : public PowerMonitorSource {
 public:
  // Starts observing the application notifications at once.
  PowerMonitorDeviceSource();
  // Stops observing: no event of this source starts after it returns.
  ~PowerMonitorDeviceSource() override;

 protected:
  // Logs that it is not implemented and reports mains power.
  bool IsOnBatteryPowerImpl() override;

 private:
  void PlatformInit();
  void PlatformDestroy();

  std::vector<platform::dispatch::AppNotifications::Token> notification_observers_;
};

}  // namespace base

#endif  // BASE_POWER_MONITOR_POWER_MONITOR_DEVICE_SOURCE_H_
