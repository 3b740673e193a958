/*
 * Puts threads to sleep on a 32-bit atomic and wakes them through the futex system call. The
 * kernel compares the word with `seen` again before it sleeps, so a waker that changes the word
 * first and calls wake afterwards is not missed.
 */
#include "platform/dispatch/futex_word.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

namespace platform::dispatch {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "the kernel reads the atomic as a plain 32-bit word");

void FutexWord::waitUntil(uint32_t seen, TimePoint deadline) const {
  timespec abs{};
  const timespec* timeout = nullptr;
  if (deadline != kDistantFuture) {
    // FUTEX_WAIT_BITSET takes an absolute time on CLOCK_MONOTONIC, the
    // steady clock's.
    const auto ns = std::max<int64_t>(deadline.time_since_epoch().count(), 0);
    // For example, 1,500,000,000 ns splits into 1 s and 500,000,000 ns; the clamp to zero above
    // keeps both parts non-negative.
    abs.tv_sec = ns / 1'000'000'000;
    abs.tv_nsec = ns % 1'000'000'000;
    timeout = &abs;
  }
  syscall(SYS_futex, reinterpret_cast<const uint32_t*>(&word_), FUTEX_WAIT_BITSET_PRIVATE, seen, timeout,
          nullptr, FUTEX_BITSET_MATCH_ANY);
}

void FutexWord::wake(int waiters) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word_), FUTEX_WAKE_PRIVATE, waiters, nullptr, nullptr, 0);
}

}  // namespace platform::dispatch
