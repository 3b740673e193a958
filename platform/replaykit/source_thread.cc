#include "platform/replaykit/source_thread.h"

#include <pthread.h>

namespace platform::replaykit {

void SourceThread::start(std::string name, std::function<void()> body,
                         std::function<void()> wake) {
  stop();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = false;
  }
  wake_ = std::move(wake);
  if (name.size() > 15) name.resize(15);
  thread_ = std::thread([name = std::move(name), body = std::move(body)] {
    pthread_setname_np(pthread_self(), name.c_str());
    body();
  });
}

void SourceThread::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (!thread_.joinable()) return;
  if (wake_) wake_();
  thread_.join();
  wake_ = nullptr;
}

bool SourceThread::stopping() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopping_;
}

bool SourceThread::waitUntil(Clock::time_point due) {
  std::unique_lock<std::mutex> lock(mutex_);
  return !cv_.wait_until(lock, due, [this] { return stopping_; });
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
