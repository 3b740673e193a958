/*
 * Keeps the validity flag that an owner shares with its weak references; invalidating marks the
 * flag and then drops it, so later references get a new one.
 */
#include "base/memory/weak_ptr.h"

#include "base/logging.h"

namespace base::internal {

namespace {
// Its address names the calling thread while the thread lives.
thread_local const char t_thread_token = 0;
}  // namespace

void WeakReference::Flag::CheckThread(bool bind) const {
  const void* me = &t_thread_token;
  const void* bound = bound_thread_.load(std::memory_order_relaxed);
  if (!bound) {
    // A lost race loads the winner's address into bound, which the check below tests.
    if (!bind || bound_thread_.compare_exchange_strong(bound, me, std::memory_order_relaxed)) return;
  }
  CHECK(bound == me) << "a weak pointer is checked, dereferenced and invalidated on one thread only";
}

WeakReference WeakReferenceOwner::GetRef() const {
  if (!flag_ || flag_->HasOneRef()) flag_ = new WeakReference::Flag();
  return WeakReference(flag_.get());
}

void WeakReferenceOwner::Invalidate() {
  if (flag_) {
    flag_->Invalidate();
    flag_ = nullptr;
  }
}

}  // namespace base::internal
