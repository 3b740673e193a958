/*
 * Forwards to a pthread mutex with default attributes.
 */
#include "base/synchronization/lock_impl.h"

namespace base::internal {

LockImpl::LockImpl() { pthread_mutex_init(&native_handle_, nullptr); }
LockImpl::~LockImpl() { pthread_mutex_destroy(&native_handle_); }
// Does not block; false means the lock was not taken, so it must not be released.
bool LockImpl::Try() { return pthread_mutex_trylock(&native_handle_) == 0; }
void LockImpl::Lock() { pthread_mutex_lock(&native_handle_); }
void LockImpl::Unlock() { pthread_mutex_unlock(&native_handle_); }

}  // namespace base::internal
