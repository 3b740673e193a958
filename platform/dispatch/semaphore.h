#ifndef PLATFORM_DISPATCH_SEMAPHORE_H_
#define PLATFORM_DISPATCH_SEMAPHORE_H_

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/runloop/clock.h"

namespace platform::dispatch {

// A counting semaphore: wait takes a permit (blocking while there is none),
// signal gives one back and wakes one waiter. Thread-safe.
class Semaphore {
 public:
  explicit Semaphore(int64_t permits) : permits_(permits) {}
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  void wait();
  // False when no permit came within `timeout` (on the monotonic clock).
  bool waitFor(Duration timeout);
  // Takes a permit only when one is free now.
  bool tryWait();
  void signal();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int64_t permits_;
};

}  // namespace platform::dispatch

#endif  // PLATFORM_DISPATCH_SEMAPHORE_H_
