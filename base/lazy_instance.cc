/*
 * Settles which thread creates a lazy instance and makes the others wait, using one atomic state
 * word. A caller that gets true from NeedsLazyInstance must go on to CompleteLazyInstance, because
 * waiters keep yielding until the word changes.
 */
#include "base/lazy_instance.h"

#include "base/threading/platform_thread.h"

namespace base::internal {

bool NeedsLazyInstance(std::atomic<intptr_t>* state) {
  intptr_t expected = 0;
  if (state->compare_exchange_strong(expected, kLazyInstanceStateCreating, std::memory_order_acq_rel)) {
    return true;
  }
  WaitForInstance(state);
  return false;
}

void CompleteLazyInstance(std::atomic<intptr_t>* state, intptr_t new_instance, void* lazy_instance,
                          void (*destructor)(void*)) {
  // The object must be fully built by now: a waiter that loads this pointer uses it at once.
  state->store(new_instance, std::memory_order_seq_cst);
  if (destructor) AtExitManager::RegisterCallback(destructor, lazy_instance);
}

intptr_t WaitForInstance(std::atomic<intptr_t>* state) {
  intptr_t value;
  while ((value = state->load(std::memory_order_acquire)) == kLazyInstanceStateCreating) {
    PlatformThread::YieldCurrentThread();
  }
  return value;
}

}  // namespace base::internal
