// The untyped core of bound callbacks: a counted bind state and the holder
// that refers to it.
#ifndef BASE_CALLBACK_INTERNAL_H_
#define BASE_CALLBACK_INTERNAL_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace base::internal {

// Memory for bind states. A callback is usually bound on one thread and
// dies on another (a posted task is run, and freed, on the loop's thread),
// so with the plain allocator every task frees memory into the posting
// thread's arena, and both threads then queue on that arena's lock. These
// recycle small blocks instead: a block goes back to the thread that
// allocated it (onto a list that other threads push to without a lock),
// and that thread hands it out again. Blocks of up to kMaxRecycledBindState
// bytes aligned to kBindStateAlignment are recycled; larger ones go to the
// plain allocator. `size` must be the same in both calls.
inline constexpr size_t kBindStateAlignment = 16;
inline constexpr size_t kMaxRecycledBindState = 256;
// Free blocks a thread keeps per size class on each of its two lists (its
// own frees, the frees of other threads); beyond that a freed block goes
// back to the plain allocator, so a rare burst of callbacks does not pin its
// memory for the rest of the process.
inline constexpr int kMaxCachedBindStates = 2048;
void* AllocateBindState(size_t size);
void FreeBindState(void* block, size_t size) noexcept;
// The free blocks of `size`'s class the calling thread's cache holds now,
// counted by walking its lists. Only while no other thread frees into it.
size_t CachedBindStatesForTesting(size_t size);

// Shared, counted state of one binding. The concrete state (the bound
// function and copies of the bound values) derives from it; destroy_ knows
// its type.
class BindStateBase {
 public:
  using DestroyFunc = void (*)(const BindStateBase*);

  BindStateBase(const BindStateBase&) = delete;
  BindStateBase& operator=(const BindStateBase&) = delete;

  // One reference for the lifetime of a scope.
  class ScopedRef {
   public:
    explicit ScopedRef(const BindStateBase* state) : state_(state) { state_->AddRef(); }
    ~ScopedRef() { state_->Release(); }
    ScopedRef(const ScopedRef&) = delete;
    ScopedRef& operator=(const ScopedRef&) = delete;

   private:
    const BindStateBase* state_;
  };

  void AddRef() const { ref_count_.fetch_add(1, std::memory_order_relaxed); }
  // Destroys the state on whichever thread drops the last reference.
  void Release() const {
    if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy_(this);
  }

 protected:
  explicit BindStateBase(DestroyFunc destroy) : destroy_(destroy) {}
  ~BindStateBase() = default;

 private:
  mutable std::atomic<int32_t> ref_count_{0};
  DestroyFunc destroy_;
};

// Two words: the bind state (or null) and the typed invoke function.
class CallbackBase {
 public:
  using InvokeFuncStorage = void (*)();

  bool is_null() const { return bind_state_ == nullptr; }
  void Reset();
  // Same bind state and same invoke function: true for copies of one
  // callback, false for two separate bindings of the same function.
  bool Equals(const CallbackBase& other) const;

 protected:
  CallbackBase() = default;
  explicit CallbackBase(BindStateBase* bind_state);
  CallbackBase(const CallbackBase& c);
  CallbackBase(CallbackBase&& c) noexcept;
  CallbackBase& operator=(const CallbackBase& c);
  CallbackBase& operator=(CallbackBase&& c) noexcept;
  ~CallbackBase();

  BindStateBase* bind_state_ = nullptr;
  InvokeFuncStorage polymorphic_invoke_ = nullptr;
};

}  // namespace base::internal

#endif  // BASE_CALLBACK_INTERNAL_H_
