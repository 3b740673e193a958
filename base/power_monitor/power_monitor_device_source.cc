/*
 * Turns the application's background and foreground notifications into suspend and resume events,
 * from construction until destruction. The callbacks hold no pointer to this source:
 * ProcessPowerEvent looks up the current monitor itself, so an event that arrives before the
 * monitor exists is dropped.
 */
#include "base/power_monitor/power_monitor_device_source.h"

#include "base/logging.h"

namespace base {

using platform::dispatch::AppNotification;
using platform::dispatch::AppNotifications;

PowerMonitorDeviceSource::PowerMonitorDeviceSource() { PlatformInit(); }

PowerMonitorDeviceSource::~PowerMonitorDeviceSource() { PlatformDestroy(); }

void PowerMonitorDeviceSource::PlatformInit() {
  notification_observers_.push_back(AppNotifications::addObserver(
      AppNotification::kWillEnterForeground, [] { ProcessPowerEvent(RESUME_EVENT); }));
  notification_observers_.push_back(AppNotifications::addObserver(
      AppNotification::kDidEnterBackground, [] { ProcessPowerEvent(SUSPEND_EVENT); }));
}

void PowerMonitorDeviceSource::PlatformDestroy() {
  // The tokens saved by PlatformInit are the only handles for unregistering its two callbacks.
  for (AppNotifications::Token token : notification_observers_) AppNotifications::removeObserver(token);
  notification_observers_.clear();
}

bool PowerMonitorDeviceSource::IsOnBatteryPowerImpl() {
  LOG(ERROR) << "Not implemented reached in " << __PRETTY_FUNCTION__;
  return false;
}

}  // namespace base
