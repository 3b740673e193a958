// The system memory-pressure monitor: a memory-pressure source over the
// kernel's pressure-stall triggers (platform/dispatch) whose events are
// broadcast to every MemoryPressureListener. Where the triggers cannot be
// armed the monitor has no source and never reports.
#ifndef BASE_MAC_MEMORY_PRESSURE_MONITOR_H_
#define BASE_MAC_MEMORY_PRESSURE_MONITOR_H_

#include <cstdint>
#include <memory>

#include "base/memory/memory_pressure_monitor.h"

namespace platform::dispatch {
class MemoryPressureSource;
}  // namespace platform::dispatch

namespace base::mac {

// Made and destroyed on one thread; its events arrive on the source's own
// worker thread and only post from there.
class MemoryPressureMonitor : public base::MemoryPressureMonitor {
 public:
  MemoryPressureMonitor();
  // Cancels the source: no broadcast starts after this returns.
  ~MemoryPressureMonitor() override;

  // The level for one event of the source (one of its kind bits):
  // warning -> moderate, critical -> critical, anything else -> none.
  static MemoryPressureLevel MemoryPressureLevelForEvent(uint32_t event);
  // Broadcasts the level of one source event (none is broadcast too).
  static void NotifyMemoryPressureChanged(uint32_t event);

  bool has_source() const { return source_ != nullptr; }

  // From the kernel's pressure-stall averages; none when they cannot be read.
  MemoryPressureLevel GetCurrentPressureLevel() const override;

 private:
  std::unique_ptr<platform::dispatch::MemoryPressureSource> source_;
};

}  // namespace base::mac

#endif  // BASE_MAC_MEMORY_PRESSURE_MONITOR_H_
