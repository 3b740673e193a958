// Thread-local slots whose values get a destructor call when their thread
// ends. All slots share one native key; each thread keeps a vector of
// kThreadLocalStorageSize entries. Slot 0 is never handed out, so at most
// kThreadLocalStorageSize - 1 slots exist per process; one more is fatal.
#ifndef BASE_THREADING_THREAD_LOCAL_STORAGE_H_
#define BASE_THREADING_THREAD_LOCAL_STORAGE_H_

#include <atomic>

namespace base {

class ThreadLocalStorage {
 public:
  using TLSDestructorFunc = void (*)(void* value);
  static constexpr int kThreadLocalStorageSize = 256;

  // A slot with static storage duration: `static StaticSlot slot = TLS_INITIALIZER;`
  struct StaticSlot {
    // Takes a slot index for the process and records the destructor.
    void Initialize(TLSDestructorFunc destructor);
    // Forgets the destructor; the index is not reused.
    void Free();
    void* Get() const;
    void Set(void* value);
    bool initialized() const { return initialized_.load(std::memory_order_acquire); }

    std::atomic<bool> initialized_;
    int slot_;
  };

  // A slot owned by an object.
  class Slot {
   public:
    explicit Slot(TLSDestructorFunc destructor = nullptr) { tls_slot_.Initialize(destructor); }
    ~Slot() { tls_slot_.Free(); }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    void* Get() const { return tls_slot_.Get(); }
    void Set(void* value) { tls_slot_.Set(value); }

   private:
    StaticSlot tls_slot_{{false}, 0};
  };
};

}  // namespace base

#define TLS_INITIALIZER {{false}, 0}

#endif  // BASE_THREADING_THREAD_LOCAL_STORAGE_H_
