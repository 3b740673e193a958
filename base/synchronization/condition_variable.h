#ifndef BASE_SYNCHRONIZATION_CONDITION_VARIABLE_H_
#define BASE_SYNCHRONIZATION_CONDITION_VARIABLE_H_

#include <pthread.h>
#include <time.h>

#include "base/synchronization/lock.h"
#include "base/time/time.h"

namespace base {

// A condition variable bound to one Lock, which the caller holds around every
// wait. Timed waits run on the monotonic clock, so wall-clock changes do not
// stretch or cut them.
class ConditionVariable {
 public:
  explicit ConditionVariable(Lock* user_lock);
  ~ConditionVariable();
  ConditionVariable(const ConditionVariable&) = delete;
  ConditionVariable& operator=(const ConditionVariable&) = delete;

  void Wait();
  void TimedWait(TimeDelta max_time);
  void Broadcast();
  void Signal();

  // The relative time a timed wait of `max_time` asks for: whole seconds and
  // the remaining microseconds as nanoseconds.
  static timespec RelativeTimeSpec(TimeDelta max_time);

 private:
  pthread_cond_t condition_;
  pthread_mutex_t* user_mutex_;
};

}  // namespace base

#endif  // BASE_SYNCHRONIZATION_CONDITION_VARIABLE_H_
