#include "platform/dispatch/semaphore.h"

namespace platform::dispatch {

void Semaphore::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait(lock, [&] { return permits_ > 0; });
  --permits_;
}

bool Semaphore::waitFor(Duration timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!cv_.wait_for(lock, timeout, [&] { return permits_ > 0; })) return false;
  --permits_;
  return true;
}

bool Semaphore::tryWait() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (permits_ <= 0) return false;
  --permits_;
  return true;
}

void Semaphore::signal() {
  // Notified under the lock: a waiter that wakes may destroy the semaphore
  // at once, which must not happen while this call still uses it.
  std::lock_guard<std::mutex> lock(mutex_);
  ++permits_;
  cv_.notify_one();
}

}  // namespace platform::dispatch
