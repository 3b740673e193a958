#ifndef PLATFORM_DISPATCH_FUTEX_WORD_H_
#define PLATFORM_DISPATCH_FUTEX_WORD_H_

#include <atomic>
#include <cstdint>

#include "platform/runloop/clock.h"

namespace platform::dispatch {

// A 32-bit word a thread can sleep on until another thread changes it and
// wakes it. A hand-off is one call to wait and one to wake, where a
// condition variable adds a call on the waiter's side after nearly every
// wake-up and every timeout.
class FutexWord {
 public:
  uint32_t load() const { return word_.load(); }
  void store(uint32_t value) { word_.store(value); }
  void bump() { word_.fetch_add(1); }

  // Sleeps while the word holds `seen`, until `deadline` on the monotonic
  // clock (kDistantFuture: no deadline). Returns at once when the word has
  // already moved, and may return early (a signal): callers look again.
  void waitUntil(uint32_t seen, TimePoint deadline) const;
  // Wakes up to `waiters` threads sleeping on the word.
  void wake(int waiters);

 private:
  std::atomic<uint32_t> word_{0};
};

}  // namespace platform::dispatch

#endif  // PLATFORM_DISPATCH_FUTEX_WORD_H_
