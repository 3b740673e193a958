// Weak references: a WeakPtr<T> reads as null once the object's factory
// invalidated it (or was destroyed). A weak pointer may be copied and passed
// to any thread, but is checked, dereferenced and invalidated on the owner's
// thread only. Debug builds and sanitizer builds (BEAMTIDE_THREAD_CHECKS)
// enforce that: the weak references of one flag bind to the thread that
// first checks one of them, and a check or invalidation on any other thread
// stops the process. Release builds carry no check.
#ifndef BASE_MEMORY_WEAK_PTR_H_
#define BASE_MEMORY_WEAK_PTR_H_

#include <atomic>
#include <cstddef>

#include "base/memory/ref_counted.h"

namespace base {

template <typename T>
class WeakPtr;

namespace internal {

#if !defined(NDEBUG) || defined(BEAMTIDE_THREAD_CHECKS)
inline constexpr bool kWeakPtrThreadChecks = true;
#else
inline constexpr bool kWeakPtrThreadChecks = false;
#endif

class WeakReference {
 public:
  // Shared validity bit; lives until its last holder drops it.
  class Flag : public RefCountedThreadSafe<Flag> {
   public:
    Flag() = default;
    void Invalidate() {
      if constexpr (kWeakPtrThreadChecks) CheckThread(/*bind=*/false);
      is_valid_.store(false, std::memory_order_relaxed);
    }
    bool IsValid() const {
      if constexpr (kWeakPtrThreadChecks) CheckThread(/*bind=*/true);
      return is_valid_.load(std::memory_order_relaxed);
    }
    // The next check binds the flag to its thread again.
    void DetachFromThread() { bound_thread_.store(nullptr, std::memory_order_relaxed); }

   private:
    friend class RefCountedThreadSafe<Flag>;
    ~Flag() = default;
    // Stops the process when called on a thread other than the bound one;
    // with `bind`, an unbound flag binds to the calling thread.
    void CheckThread(bool bind) const;
    std::atomic<bool> is_valid_{true};
    // The thread the flag is bound to (an address unique to each live
    // thread), null while unbound. Used only with kWeakPtrThreadChecks.
    mutable std::atomic<const void*> bound_thread_{nullptr};
  };

  WeakReference() = default;
  explicit WeakReference(const Flag* flag) : flag_(flag) {}

  bool is_valid() const { return flag_ && flag_->IsValid(); }

 private:
  scoped_refptr<const Flag> flag_;
};

class WeakReferenceOwner {
 public:
  WeakReferenceOwner() = default;
  ~WeakReferenceOwner() { Invalidate(); }
  WeakReferenceOwner(const WeakReferenceOwner&) = delete;
  WeakReferenceOwner& operator=(const WeakReferenceOwner&) = delete;

  // A reference to the current flag; a fresh flag when none is held or no
  // weak reference is outstanding (so references taken after an
  // invalidation are valid again).
  WeakReference GetRef() const;
  bool HasRefs() const { return flag_ && !flag_->HasOneRef(); }
  // Clears the validity of every reference handed out so far.
  void Invalidate();
  // Lets the references handed out so far be checked on another thread
  // (the one that checks one next).
  void DetachFromThread() {
    if (flag_) flag_->DetachFromThread();
  }

 private:
  mutable scoped_refptr<WeakReference::Flag> flag_;
};

class WeakPtrBase {
 public:
  WeakPtrBase() = default;

 protected:
  explicit WeakPtrBase(const WeakReference& ref) : ref_(ref) {}
  WeakReference ref_;
};

}  // namespace internal

template <typename T>
class WeakPtr : public internal::WeakPtrBase {
 public:
  WeakPtr() = default;
  WeakPtr(std::nullptr_t) {}  // NOLINT
  // Allows conversion from WeakPtr<Derived> to WeakPtr<Base>.
  template <typename U>
  WeakPtr(const WeakPtr<U>& other) : WeakPtrBase(other), ptr_(other.ptr_) {}  // NOLINT

  T* get() const { return ref_.is_valid() ? ptr_ : nullptr; }
  T& operator*() const { return *get(); }
  T* operator->() const { return get(); }
  explicit operator bool() const { return get() != nullptr; }
  void reset() {
    ref_ = internal::WeakReference();
    ptr_ = nullptr;
  }

 private:
  template <typename U>
  friend class WeakPtr;
  template <typename U>
  friend class WeakPtrFactory;
  template <typename U>
  friend class SupportsWeakPtr;
  WeakPtr(const internal::WeakReference& ref, T* ptr) : WeakPtrBase(ref), ptr_(ptr) {}

  T* ptr_ = nullptr;
};

template <class T>
bool operator==(const WeakPtr<T>& weak_ptr, std::nullptr_t) {
  return weak_ptr.get() == nullptr;
}

// Hands out weak pointers to the object that owns it; declare it as the last
// field so that it invalidates them before the other fields are destroyed.
template <class T>
class WeakPtrFactory {
 public:
  explicit WeakPtrFactory(T* ptr) : ptr_(ptr) {}
  ~WeakPtrFactory() { ptr_ = nullptr; }
  WeakPtrFactory(const WeakPtrFactory&) = delete;
  WeakPtrFactory& operator=(const WeakPtrFactory&) = delete;

  WeakPtr<T> GetWeakPtr() { return WeakPtr<T>(weak_reference_owner_.GetRef(), ptr_); }
  void InvalidateWeakPtrs() { weak_reference_owner_.Invalidate(); }
  bool HasWeakPtrs() const { return weak_reference_owner_.HasRefs(); }

 private:
  internal::WeakReferenceOwner weak_reference_owner_;
  T* ptr_;
};

// A base that lets a class hand out weak pointers to itself.
template <class T>
class SupportsWeakPtr {
 public:
  SupportsWeakPtr() = default;
  WeakPtr<T> AsWeakPtr() { return WeakPtr<T>(weak_reference_owner_.GetRef(), static_cast<T*>(this)); }

 protected:
  ~SupportsWeakPtr() = default;
  void DetachFromThread() { weak_reference_owner_.DetachFromThread(); }

 private:
  internal::WeakReferenceOwner weak_reference_owner_;
};

}  // namespace base

#endif  // BASE_MEMORY_WEAK_PTR_H_
