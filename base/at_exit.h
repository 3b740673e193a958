#ifndef BASE_AT_EXIT_H_
#define BASE_AT_EXIT_H_

#include <stack>

#include "base/callback.h"
#include "base/synchronization/lock.h"

namespace base {

// Work to do when the process's runtime shuts down, newest first. Managers
// nest: constructing one makes it current until it is destroyed. The
// callbacks run outside the manager's lock, so a callback may register more
// work; that work runs in the same pass.
class AtExitManager {
 public:
  using AtExitCallbackType = void (*)(void*);

  AtExitManager();
  // Runs the registered work, then makes the enclosing manager current.
  ~AtExitManager();
  AtExitManager(const AtExitManager&) = delete;
  AtExitManager& operator=(const AtExitManager&) = delete;

  // Registers func(param). Dropped silently when no manager exists.
  static void RegisterCallback(AtExitCallbackType func, void* param);
  static void RegisterTask(Closure task);
  // Runs and removes the current manager's work, last registered first.
  static void ProcessCallbacksNow();

 protected:
  // A manager that hides the current one (tests).
  explicit AtExitManager(bool shadow);

 private:
  Lock lock_;
  std::stack<Closure> stack_;
  AtExitManager* next_manager_;
};

// A manager for a test's scope, hiding any existing one.
class ShadowingAtExitManager : public AtExitManager {
 public:
  ShadowingAtExitManager() : AtExitManager(true) {}
};

}  // namespace base

#endif  // BASE_AT_EXIT_H_
