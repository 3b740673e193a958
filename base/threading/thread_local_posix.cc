/*
 * Backs each slot with one pthread key; a thread that has set nothing reads null from it.
 */
#include "base/logging.h"
#include "base/threading/thread_local.h"

namespace base::internal {

void ThreadLocalPlatform::AllocateSlot(SlotType* slot) {
  int error = pthread_key_create(slot, nullptr);
  CHECK_EQ(error, 0);
}

// Deleting the key does not free what the stored pointers point to.
void ThreadLocalPlatform::FreeSlot(SlotType slot) { pthread_key_delete(slot); }

void* ThreadLocalPlatform::GetValueFromSlot(SlotType slot) { return pthread_getspecific(slot); }

void ThreadLocalPlatform::SetValueInSlot(SlotType slot, void* value) { pthread_setspecific(slot, value); }

}  // namespace base::internal
