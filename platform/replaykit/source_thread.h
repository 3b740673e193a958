#ifndef PLATFORM_REPLAYKIT_SOURCE_THREAD_H_
#define PLATFORM_REPLAYKIT_SOURCE_THREAD_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "platform/dispatch/futex_word.h"

namespace platform::replaykit {

// The thread a screen or sound source captures on: start() runs the body on
// a named thread, stop() asks it to end and returns once it has (after
// that the body's sink is never called again). A paced body waits on
// waitUntil()/runPaced(), which stop() cuts short, so stopping never waits
// out a period; a body blocked elsewhere (a sound server's read, a media
// loop) is woken by the `wake` hook given to start().
//
// Owned by one source; start() and stop() are called from its owner's
// thread, stopping() and the waits from the body.
class SourceThread {
 public:
  using Clock = std::chrono::steady_clock;

  SourceThread() = default;
  SourceThread(const SourceThread&) = delete;
  SourceThread& operator=(const SourceThread&) = delete;
  ~SourceThread() { stop(); }

  // `name` is cut to the 15 bytes a Linux thread name holds.
  void start(std::string name, std::function<void()> body, std::function<void()> wake = {});
  void stop();
  bool running() const { return thread_.joinable(); }

  bool stopping() const;
  // Waits until `due`; false when stop() came first.
  bool waitUntil(Clock::time_point due);
  // Calls `tick(n)` for n = 0, 1, ... at the end of each period counted from
  // the first call (due times do not drift with the work done), until
  // stop() or until `tick` returns false. A tick that overran its period
  // makes the next one come at once; none is skipped.
  void runPaced(std::chrono::nanoseconds period, const std::function<bool(uint64_t)>& tick);

 private:
  // The waits sleep on a futex word that stop() sets and wakes: a paced
  // tick is then one timed wait.
  dispatch::FutexWord stopping_;
  std::function<void()> wake_;
  std::thread thread_;
};

}  // namespace platform::replaykit

#endif  // PLATFORM_REPLAYKIT_SOURCE_THREAD_H_
