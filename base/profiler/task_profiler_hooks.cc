#include "base/profiler/task_profiler_hooks.h"

#include <atomic>

#include "base/profiler/task_profiler.h"

namespace tracked_objects {

namespace {
// Until someone installs other hooks (or none), the runtime reports to the
// task profiler, which stays dormant until the first thread is named.
std::atomic<bool> g_hooks_installed{false};
std::atomic<TaskProfilerHooks*> g_hooks{nullptr};
}  // namespace

TaskProfilerHooks* GetTaskProfilerHooks() {
  if (!g_hooks_installed.load(std::memory_order_acquire)) return TaskProfiler::GetInstance();
  return g_hooks.load(std::memory_order_acquire);
}

void SetTaskProfilerHooks(TaskProfilerHooks* hooks) {
  g_hooks.store(hooks, std::memory_order_release);
  g_hooks_installed.store(true, std::memory_order_release);
}

}  // namespace tracked_objects
