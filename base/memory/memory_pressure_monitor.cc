/*
 * Publishes the live monitor through one atomic pointer, set on construction and cleared on
 * destruction.
 */
#include "base/memory/memory_pressure_monitor.h"

#include <atomic>

#include "base/logging.h"

namespace base {

namespace {
std::atomic<MemoryPressureMonitor*> g_monitor{nullptr};
}  // namespace

MemoryPressureMonitor::MemoryPressureMonitor() {
  // A second monitor would replace the first, and destroying either would clear the slot.
  CHECK(!g_monitor.load()) << "one memory-pressure monitor at a time";
  g_monitor.store(this);
}

MemoryPressureMonitor::~MemoryPressureMonitor() { g_monitor.store(nullptr); }

// static
MemoryPressureMonitor* MemoryPressureMonitor::Get() { return g_monitor.load(); }

}  // namespace base
