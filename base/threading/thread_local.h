// A per-thread pointer on a raw pthread key (no destructor runs at thread
// exit). Use through a leaky LazyInstance for process-wide slots.
#ifndef BASE_THREADING_THREAD_LOCAL_H_
#define BASE_THREADING_THREAD_LOCAL_H_

#include <pthread.h>

namespace base {

namespace internal {

struct ThreadLocalPlatform {
  using SlotType = pthread_key_t;
  // Failing to allocate a key is fatal.
  static void AllocateSlot(SlotType* slot);
  static void FreeSlot(SlotType slot);
  static void* GetValueFromSlot(SlotType slot);
  static void SetValueInSlot(SlotType slot, void* value);
};

}  // namespace internal

template <typename Type>
class ThreadLocalPointer {
 public:
  ThreadLocalPointer() { internal::ThreadLocalPlatform::AllocateSlot(&slot_); }
  ~ThreadLocalPointer() { internal::ThreadLocalPlatform::FreeSlot(slot_); }
  ThreadLocalPointer(const ThreadLocalPointer&) = delete;
  ThreadLocalPointer& operator=(const ThreadLocalPointer&) = delete;

  Type* Get() { return static_cast<Type*>(internal::ThreadLocalPlatform::GetValueFromSlot(slot_)); }
  void Set(Type* ptr) { internal::ThreadLocalPlatform::SetValueInSlot(slot_, const_cast<void*>(static_cast<const void*>(ptr))); }

 private:
  internal::ThreadLocalPlatform::SlotType slot_;
};

class ThreadLocalBoolean {
 public:
  bool Get() { return tlp_.Get() != nullptr; }
  void Set(bool val) { tlp_.Set(val ? this : nullptr); }

 private:
  ThreadLocalPointer<void> tlp_;
};

}  // namespace base

#endif  // BASE_THREADING_THREAD_LOCAL_H_
