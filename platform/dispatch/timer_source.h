#ifndef PLATFORM_DISPATCH_TIMER_SOURCE_H_
#define PLATFORM_DISPATCH_TIMER_SOURCE_H_

#include <functional>
#include <memory>

#include "platform/dispatch/serial_queue.h"
#include "platform/runloop/clock.h"

namespace platform::dispatch {

// A repeating timer whose handler runs on a serial queue. It is created
// suspended and starts at the first resume(); fires that come due while the
// handler is still queued or running are coalesced into that one run (a
// slow handler never faces a burst of catch-up calls), and the schedule
// stays on its grid (start + k × interval). Times are on the monotonic clock.
//
// Owned by its creator; any thread may resume, suspend or destroy it. Once
// the destructor or cancel() returns, the handler is never started again
// (a run already under way on the queue finishes). The handler may destroy
// the timer. The queue's own thread waits for the deadlines (no helper
// thread).
class TimerSource {
 public:
  using Handler = std::function<void()>;

  // Fires first at now + startDelay, then every `interval` (positive).
  static std::unique_ptr<TimerSource> create(std::shared_ptr<SerialQueue> queue,
                                             Duration startDelay, Duration interval,
                                             Handler handler);
  TimerSource(const TimerSource&) = delete;
  TimerSource& operator=(const TimerSource&) = delete;
  ~TimerSource();

  // Suspensions nest like the system's: the source runs while resumes have
  // caught up with suspensions (creation counts as one). A resume beyond
  // that is ignored rather than fatal.
  void resume();
  void suspend();
  void cancel();
  bool isRunning() const;

  // How many fires were folded into a run that was already pending.
  uint64_t coalescedFires() const;

  struct State;

 private:
  explicit TimerSource(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
};

// The next point of the grid start + k × interval (k ≥ 0) that is later
// than `now`; `start` itself when now is before it.
TimePoint NextGridPoint(TimePoint start, Duration interval, TimePoint now);

}  // namespace platform::dispatch

#endif  // PLATFORM_DISPATCH_TIMER_SOURCE_H_
