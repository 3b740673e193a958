/*
 * Wraps a pthread condition variable around the mutex inside the caller's Lock. It keeps only a
 * pointer to that mutex, so the Lock must outlive this object. Waits release the mutex while
 * blocked and hold it again on return.
 */
#include "base/synchronization/condition_variable.h"

#include <cerrno>

namespace base {

ConditionVariable::ConditionVariable(Lock* user_lock) : user_mutex_(user_lock->lock_.native_handle()) {
  pthread_condattr_t attrs;
  pthread_condattr_init(&attrs);
  // Must be the same clock TimedWait reads, or its absolute deadline would be meaningless.
  pthread_condattr_setclock(&attrs, CLOCK_MONOTONIC);
  pthread_cond_init(&condition_, &attrs);
  pthread_condattr_destroy(&attrs);
}

ConditionVariable::~ConditionVariable() { pthread_cond_destroy(&condition_); }

void ConditionVariable::Wait() { pthread_cond_wait(&condition_, user_mutex_); }

timespec ConditionVariable::RelativeTimeSpec(TimeDelta max_time) {
  int64_t usecs = max_time.InMicroseconds();
  timespec relative;
  relative.tv_sec = static_cast<time_t>(usecs / TimeDelta::kMicrosecondsPerSecond);
  // 1,500,000 microseconds become 1 second and 500,000,000 nanoseconds.
  relative.tv_nsec = static_cast<long>((usecs % TimeDelta::kMicrosecondsPerSecond) *
                                       TimeDelta::kNanosecondsPerMicrosecond);
  return relative;
}

void ConditionVariable::TimedWait(TimeDelta max_time) {
  timespec relative = RelativeTimeSpec(max_time);
  timespec absolute;
  clock_gettime(CLOCK_MONOTONIC, &absolute);
  // Saturate instead of overflowing for huge waits.
  constexpr time_t kMaxSeconds = static_cast<time_t>(INT64_C(1) << 40);
  // Comparing against the difference avoids overflowing the sum being tested.
  if (relative.tv_sec > kMaxSeconds - absolute.tv_sec) {
    absolute.tv_sec = kMaxSeconds;
  } else {
    absolute.tv_sec += relative.tv_sec;
    absolute.tv_nsec += relative.tv_nsec;
    // Two parts below one second add up to less than two, so one carry is enough.
    if (absolute.tv_nsec >= 1000000000L) {
      absolute.tv_sec += 1;
      absolute.tv_nsec -= 1000000000L;
    }
  }
  // The result is dropped, so callers recheck their condition and the time.
  pthread_cond_timedwait(&condition_, user_mutex_, &absolute);
}

void ConditionVariable::Broadcast() { pthread_cond_broadcast(&condition_); }
void ConditionVariable::Signal() { pthread_cond_signal(&condition_); }

}  // namespace base
