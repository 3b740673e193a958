#include "platform/replaykit/source_thread.h"

#include <pthread.h>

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
  stopping_.wake(INT32_MAX);
  if (!thread_.joinable()) return;
  if (wake_) wake_();
  thread_.join();
  wake_ = nullptr;
}

bool SourceThread::stopping() const { return stopping_.load() != 0; }

bool SourceThread::waitUntil(Clock::time_point due) {
  for (;;) {
    if (stopping_.load() != 0) return false;
    if (Clock::now() >= due) return true;
    // Returns at once if stop() set the word first; early (a signal) only
    // to look again.
    stopping_.waitUntil(0, due);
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
