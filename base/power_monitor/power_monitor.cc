#include "base/power_monitor/power_monitor.h"

#include <atomic>

#include "base/location.h"
#include "base/logging.h"

namespace base {

namespace {
std::atomic<PowerMonitor*> g_power_monitor{nullptr};
}  // namespace

PowerMonitor::PowerMonitor(scoped_ptr<PowerMonitorSource> source)
    : observers_(new ObserverListThreadSafe<PowerObserver>()), source_(std::move(source)) {
  CHECK(!g_power_monitor.load()) << "one power monitor at a time";
  g_power_monitor.store(this);
}

PowerMonitor::~PowerMonitor() {
  // The source goes first while Source() still returns it: deleting it waits
  // for an event it is reporting on another thread, which reads source_, so
  // source_ itself is not written until that is over.
  delete source_.get();
  (void)source_.release();
  g_power_monitor.store(nullptr);
}

// static
PowerMonitor* PowerMonitor::Get() { return g_power_monitor.load(); }

void PowerMonitor::AddObserver(PowerObserver* observer) { observers_->AddObserver(observer); }

void PowerMonitor::RemoveObserver(PowerObserver* observer) { observers_->RemoveObserver(observer); }

PowerMonitorSource* PowerMonitor::Source() { return source_.get(); }

bool PowerMonitor::IsOnBatteryPower() { return source_ && source_->IsOnBatteryPower(); }

void PowerMonitor::NotifyPowerStateChange(bool on_battery_power) {
  observers_->Notify(FROM_HERE, &PowerObserver::OnPowerStateChange, on_battery_power);
}

void PowerMonitor::NotifySuspend() { observers_->Notify(FROM_HERE, &PowerObserver::OnSuspend); }

void PowerMonitor::NotifyResume() { observers_->Notify(FROM_HERE, &PowerObserver::OnResume); }

}  // namespace base
