#include "base/at_exit.h"

#include <atomic>

#include "base/bind.h"

namespace base {

namespace {
// The current manager, or null.
std::atomic<AtExitManager*> g_top_manager{nullptr};
}  // namespace

AtExitManager::AtExitManager() : next_manager_(g_top_manager.load()) { g_top_manager = this; }

AtExitManager::AtExitManager(bool /*shadow*/) : next_manager_(g_top_manager.load()) {
  g_top_manager = this;
}

AtExitManager::~AtExitManager() {
  if (g_top_manager.load() == nullptr) return;
  ProcessCallbacksNow();
  g_top_manager = next_manager_;
}

void AtExitManager::RegisterCallback(AtExitCallbackType func, void* param) {
  RegisterTask(Bind(func, param));
}

void AtExitManager::RegisterTask(Closure task) {
  AtExitManager* manager = g_top_manager.load();
  if (!manager) return;
  AutoLock lock(manager->lock_);
  manager->stack_.push(std::move(task));
}

void AtExitManager::ProcessCallbacksNow() {
  AtExitManager* manager = g_top_manager.load();
  if (!manager) return;
  // Take one closure at a time under the lock and run it without: a closure
  // that registers more work (a lazy instance created during exit) must not
  // deadlock on the lock, and its work still runs in this pass.
  for (;;) {
    Closure task;
    {
      AutoLock lock(manager->lock_);
      if (manager->stack_.empty()) return;
      task = std::move(manager->stack_.top());
      manager->stack_.pop();
    }
    task.Run();
  }
}

}  // namespace base
