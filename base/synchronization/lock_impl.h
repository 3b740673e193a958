#ifndef BASE_SYNCHRONIZATION_LOCK_IMPL_H_
#define BASE_SYNCHRONIZATION_LOCK_IMPL_H_

#include <pthread.h>

namespace base::internal {

// A default (non-recursive) pthread mutex: locking it twice on one thread
// deadlocks.
class LockImpl {
 public:
  LockImpl();
  ~LockImpl();
  LockImpl(const LockImpl&) = delete;
  LockImpl& operator=(const LockImpl&) = delete;

  bool Try();
  void Lock();
  void Unlock();
  pthread_mutex_t* native_handle() { return &native_handle_; }

 private:
  pthread_mutex_t native_handle_;
};

}  // namespace base::internal

#endif  // BASE_SYNCHRONIZATION_LOCK_IMPL_H_
