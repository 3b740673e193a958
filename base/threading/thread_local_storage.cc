#include "base/threading/thread_local_storage.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>

#include "base/logging.h"

namespace base {

namespace {

constexpr int kSlots = ThreadLocalStorage::kThreadLocalStorageSize;
// The native key of the whole process; this value means "not yet made".
constexpr intptr_t kNotAllocated = 0x7fffffff;
std::atomic<intptr_t> g_native_key{kNotAllocated};
// The last slot index handed out (the first slot is 1).
std::atomic<int> g_last_used_index{0};
std::atomic<ThreadLocalStorage::TLSDestructorFunc> g_destructors[kSlots];

void OnThreadExit(void* value);

pthread_key_t EnsureNativeKey() {
  intptr_t key = g_native_key.load(std::memory_order_acquire);
  if (key != kNotAllocated) return static_cast<pthread_key_t>(key);
  pthread_key_t new_key;
  CHECK_EQ(0, pthread_key_create(&new_key, OnThreadExit));
  if (static_cast<intptr_t>(new_key) == kNotAllocated) {
    // The marker value cannot be published; take another key.
    pthread_key_t marker_key = new_key;
    CHECK_EQ(0, pthread_key_create(&new_key, OnThreadExit));
    pthread_key_delete(marker_key);
  }
  intptr_t expected = kNotAllocated;
  if (!g_native_key.compare_exchange_strong(expected, static_cast<intptr_t>(new_key),
                                            std::memory_order_acq_rel)) {
    // Another thread won the race: use its key.
    pthread_key_delete(new_key);
    return static_cast<pthread_key_t>(expected);
  }
  return new_key;
}

void** ConstructTlsVector() {
  pthread_key_t key = EnsureNativeKey();
  CHECK(pthread_getspecific(key) == nullptr);
  // A zeroed vector on the stack first, so that the allocation below may
  // itself use thread-local storage.
  void* stack_allocated_tls_data[kSlots];
  memset(stack_allocated_tls_data, 0, sizeof(stack_allocated_tls_data));
  pthread_setspecific(key, stack_allocated_tls_data);
  void** tls_data = new void*[kSlots];
  memcpy(tls_data, stack_allocated_tls_data, sizeof(stack_allocated_tls_data));
  pthread_setspecific(key, tls_data);
  return tls_data;
}

void** GetTlsVector() {
  pthread_key_t key = EnsureNativeKey();
  auto* tls_data = static_cast<void**>(pthread_getspecific(key));
  return tls_data ? tls_data : ConstructTlsVector();
}

void OnThreadExit(void* value) {
  auto* heap_tls_data = static_cast<void**>(value);
  if (!heap_tls_data) return;
  pthread_key_t key = static_cast<pthread_key_t>(g_native_key.load(std::memory_order_acquire));
  // Move to a stack copy so that destructors using storage find a vector.
  void* stack_allocated_tls_data[kSlots];
  memcpy(stack_allocated_tls_data, heap_tls_data, sizeof(stack_allocated_tls_data));
  pthread_setspecific(key, stack_allocated_tls_data);
  delete[] heap_tls_data;

  int remaining_attempts = kSlots;
  bool need_to_scan_destructors = true;
  while (need_to_scan_destructors && remaining_attempts-- > 0) {
    need_to_scan_destructors = false;
    // The index may have passed the table's end just before a fatal check
    // stops the process; the scan stays inside the table.
    for (int slot = std::min(g_last_used_index.load(), kSlots - 1); slot > 0; --slot) {
      void* tls_value = stack_allocated_tls_data[slot];
      if (!tls_value) continue;
      ThreadLocalStorage::TLSDestructorFunc destructor = g_destructors[slot].load();
      if (!destructor) continue;
      stack_allocated_tls_data[slot] = nullptr;
      destructor(tls_value);
      need_to_scan_destructors = true;
    }
  }
  pthread_setspecific(key, nullptr);
}

}  // namespace

void ThreadLocalStorage::StaticSlot::Initialize(TLSDestructorFunc destructor) {
  GetTlsVector();
  slot_ = ++g_last_used_index;
  CHECK_LT(slot_, kSlots);
  g_destructors[slot_] = destructor;
  initialized_.store(true, std::memory_order_release);
}

void ThreadLocalStorage::StaticSlot::Free() {
  if (slot_ > 0 && slot_ < kSlots) g_destructors[slot_] = nullptr;
  slot_ = 0;
  initialized_.store(false, std::memory_order_release);
}

void* ThreadLocalStorage::StaticSlot::Get() const { return GetTlsVector()[slot_]; }

void ThreadLocalStorage::StaticSlot::Set(void* value) { GetTlsVector()[slot_] = value; }

}  // namespace base
