#include "platform/replaykit/source_thread.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

namespace platform::replaykit {

void SourceThread::start(std::string name, std::function<void()> body,
                         std::function<void()> wake) {
  stop();
  stopping_.store(0);
  wake_ = std::move(wake);
  if (name.size() > 15) name.resize(15);
  thread_ = std::thread([name = std::move(name), body = std::move(body)] {
    pthread_setname_np(pthread_self(), name.c_str());
    body();
  });
}

void SourceThread::stop() {
  stopping_.store(1);
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&stopping_), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
  if (!thread_.joinable()) return;
  if (wake_) wake_();
  thread_.join();
  wake_ = nullptr;
}

bool SourceThread::stopping() const { return stopping_.load() != 0; }

bool SourceThread::waitUntil(Clock::time_point due) {
  // steady_clock is CLOCK_MONOTONIC, FUTEX_WAIT_BITSET's clock for its
  // absolute time.
  const auto ns = std::max<int64_t>(due.time_since_epoch().count(), 0);
  timespec abs{};
  abs.tv_sec = ns / 1'000'000'000;
  abs.tv_nsec = ns % 1'000'000'000;
  for (;;) {
    if (stopping_.load() != 0) return false;
    if (Clock::now() >= due) return true;
    // Returns at once if stop() set the word first; early (a signal) only
    // to look again.
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&stopping_), FUTEX_WAIT_BITSET_PRIVATE, 0, &abs, nullptr,
            FUTEX_BITSET_MATCH_ANY);
  }
}

void SourceThread::runPaced(std::chrono::nanoseconds period,
                            const std::function<bool(uint64_t)>& tick) {
  const Clock::time_point start = Clock::now();
  for (uint64_t n = 0;; ++n) {
    // Pacing a real-time source: each tick is due at the end of its period.
    if (!waitUntil(start + (n + 1) * period)) return;
    if (!tick(n)) return;
  }
}

}  // namespace platform::replaykit
