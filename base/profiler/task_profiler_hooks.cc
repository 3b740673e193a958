#include "base/profiler/task_profiler_hooks.h"

#include <atomic>

namespace tracked_objects {

namespace {
std::atomic<TaskProfilerHooks*> g_hooks{nullptr};
}  // namespace

TaskProfilerHooks* GetTaskProfilerHooks() { return g_hooks.load(std::memory_order_acquire); }
void SetTaskProfilerHooks(TaskProfilerHooks* hooks) { g_hooks.store(hooks, std::memory_order_release); }

}  // namespace tracked_objects
