#include "base/mac/memory_pressure_monitor.h"

#include "platform/dispatch/memory_pressure_source.h"

namespace base::mac {

namespace {

// The kinds the monitor asks the source for: the normal state is never
// reported by the kernel's triggers, so asking for it would change nothing.
constexpr uint32_t kEventMask = platform::dispatch::kMemoryPressureWarn | platform::dispatch::kMemoryPressureCritical;

}  // namespace

MemoryPressureMonitor::MemoryPressureMonitor()
    : source_(platform::dispatch::MemoryPressureSource::create(kEventMask, &NotifyMemoryPressureChanged)) {}

MemoryPressureMonitor::~MemoryPressureMonitor() = default;

// static
MemoryPressureMonitor::MemoryPressureLevel MemoryPressureMonitor::MemoryPressureLevelForEvent(uint32_t event) {
  // The system's kinds numbered 1 (normal), 2 (warning), 4 (critical); 3 is
  // no single kind.
  switch (event) {
    case platform::dispatch::kMemoryPressureWarn:
      return MemoryPressureListener::MEMORY_PRESSURE_LEVEL_MODERATE;
    case platform::dispatch::kMemoryPressureCritical:
      return MemoryPressureListener::MEMORY_PRESSURE_LEVEL_CRITICAL;
    default:
      return MemoryPressureListener::MEMORY_PRESSURE_LEVEL_NONE;
  }
}

// static
void MemoryPressureMonitor::NotifyMemoryPressureChanged(uint32_t event) {
  MemoryPressureListener::NotifyMemoryPressure(MemoryPressureLevelForEvent(event));
}

MemoryPressureMonitor::MemoryPressureLevel MemoryPressureMonitor::GetCurrentPressureLevel() const {
  return MemoryPressureLevelForEvent(platform::dispatch::currentMemoryPressure());
}

}  // namespace base::mac
