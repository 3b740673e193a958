#ifndef PLATFORM_RUNLOOP_RUN_LOOP_H_
#define PLATFORM_RUNLOOP_RUN_LOOP_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/runloop/clock.h"
#include "platform/runloop/fd_source.h"
#include "platform/runloop/observer.h"
#include "platform/runloop/source.h"
#include "platform/runloop/timer.h"

namespace platform {

// Modes are plain names. Sources, timers, observers and descriptor sources
// are added to a loop in a mode and serve only runs of that mode. Adding to
// kCommonModes adds to every mode of the loop's common set (which starts as
// {kDefaultMode}; see addCommonMode), including common modes added later.
inline constexpr std::string_view kDefaultMode = "default";
inline constexpr std::string_view kCommonModes = "common";

enum class RunResult {
  kFinished,       // the mode has no sources, timers or descriptor sources
  kStopped,        // stop() ended this run
  kTimedOut,       // the run's time limit passed
  kHandledSource,  // a source or descriptor source was handled and the run
                   // was asked to return after one
};

const char* toString(RunResult result);

// One event loop per thread, over epoll: an eventfd for wake-ups, a timerfd
// for the earliest timer, and the watched descriptors.
//
// A loop belongs to one thread: it is made on first use of current() on that
// thread and lives until the thread ends (the main thread's loop until the
// process ends). Other threads may only call wakeUp(), stop(), post() and
// postAfter() on it (and signal its sources). Everything else, including
// adding and removing sources and running, happens on the loop's thread.
//
// Runs nest: any callout may run the loop again, in any mode; stop() ends
// the innermost run. Every callout (perform, timer, observer, descriptor,
// posted block) runs with no lock held, over a snapshot taken before the
// dispatch, so callouts may add or remove anything; additions take effect
// on the next iteration. An exception escaping a callout stops the process
// (with its text on standard error): nothing throws through the loop, and
// nothing goes on after a callout was abandoned halfway.
//
// An idle loop (nothing signalled, no timer due, no descriptor ready) sleeps
// in epoll_wait and makes no wake-ups.
//
// Hosting: another event loop can drive this one by watching pollFd() for
// readability and waking at nextDeadline(), then calling runOnce().
class RunLoop : public std::enable_shared_from_this<RunLoop> {
 public:
  // This thread's loop, made on first use.
  static RunLoop& current();
  // The main thread's loop (the process's initial thread), from any thread.
  static RunLoop& main();

  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;
  ~RunLoop();

  // Runs the loop in `mode` until it is stopped, the mode has nothing left
  // to serve, `limit` (on the loop's clock) passes, or, with
  // returnAfterSourceHandled, one source or descriptor source was handled.
  // An empty mode returns kFinished at once, without entry or exit. A zero
  // limit makes one non-blocking pass.
  RunResult run(std::string_view mode, Duration limit = kForever,
                bool returnAfterSourceHandled = false);
  // Runs in kDefaultMode until stopped or finished.
  void runDefault();
  // One non-blocking pass in `mode`.
  RunResult runOnce(std::string_view mode = kDefaultMode);

  // Ends the innermost run of this loop once its current callout returns.
  // A stop requested while no run is active ends the next run at once, so a
  // stop from another thread racing with the start of a run is never lost.
  // Any thread.
  void stop();
  // Makes a blocked or about-to-block wait return. Never lost (a wake-up
  // made while the loop is busy is answered by its last look before it
  // would block, which then does not block), never blocks, coalesces: a
  // busy loop costs its wakers no system call. Any thread.
  void wakeUp();

  // The mode of the innermost active run; empty when not running.
  std::string currentMode() const;
  bool isRunning() const;
  // True when called on the loop's own thread.
  bool isCurrent() const;

  // Puts `mode` into the common set: everything added to kCommonModes now
  // serves it too.
  void addCommonMode(std::string_view mode);

  // Adding what is already in the mode, or removing what is not there, does
  // nothing; so does adding an invalidated object. `mode` may be
  // kCommonModes.
  void addSource(const std::shared_ptr<Source>& source, std::string_view mode);
  void removeSource(const std::shared_ptr<Source>& source, std::string_view mode);
  bool containsSource(const std::shared_ptr<Source>& source, std::string_view mode) const;

  void addTimer(const std::shared_ptr<Timer>& timer, std::string_view mode);
  void removeTimer(const std::shared_ptr<Timer>& timer, std::string_view mode);
  bool containsTimer(const std::shared_ptr<Timer>& timer, std::string_view mode) const;

  void addObserver(const std::shared_ptr<Observer>& observer, std::string_view mode);
  void removeObserver(const std::shared_ptr<Observer>& observer, std::string_view mode);
  bool containsObserver(const std::shared_ptr<Observer>& observer, std::string_view mode) const;

  void addFdSource(const std::shared_ptr<FdSource>& source, std::string_view mode);
  void removeFdSource(const std::shared_ptr<FdSource>& source, std::string_view mode);
  bool containsFdSource(const std::shared_ptr<FdSource>& source, std::string_view mode) const;

  // Makes a timer firing after `delay` (then every `interval` when positive)
  // and adds it in `mode`. The caller owns the result: dropping it cancels.
  std::shared_ptr<Timer> scheduleTimer(Duration delay, Duration interval,
                                       Timer::Callback callback,
                                       std::string_view mode = kDefaultMode);

  // Queues `block` to run on this loop in its common modes, after every
  // block posted before it (FIFO). Blocks posted by a block run on a later
  // iteration. Any thread.
  void post(std::function<void()> block);
  // Runs `block` on this loop in its common modes once `delay` has passed
  // on the loop's clock, counted from this call. Any thread.
  void postAfter(Duration delay, std::function<void()> block);

  // The loop's clock (MonotonicClock unless set). clock() and now() may be
  // called from any thread.
  std::shared_ptr<Clock> clock() const;
  TimePoint now() const;
  // Replaces the clock and returns the previous one. Fire dates already set
  // are read on the new clock as they stand. Loop thread; meant for tests.
  std::shared_ptr<Clock> setClock(std::shared_ptr<Clock> clock);

  // Readable whenever a pass of the mode last prepared (by a wait or by
  // nextDeadline()) has something to do: a wake-up, a due timer on the
  // system clock, a ready descriptor. Owned by the loop; never close it.
  int pollFd() const;
  // When a pass of `mode` next has work: now when a source is signalled or
  // blocks are queued, the earliest fire date of its timers, or nothing when
  // only descriptors (seen through pollFd()) can bring work. Also prepares
  // pollFd() for `mode` (and consumes wake-ups it has answered, so a host
  // with nothing to do does not spin), so hosts call it after every
  // runOnce(), before waiting on pollFd().
  std::optional<TimePoint> nextDeadline(std::string_view mode = kDefaultMode);

  // How many times the loop has returned from epoll_wait, polls included.
  // A pass that may not block and has nothing to poll makes no call.
  // Lets tests and benchmarks check that an idle loop does not wake. Any
  // thread.
  uint64_t waitReturnsForTesting() const;
  // How many of those returns ended a wait that was allowed to block: the
  // times the loop slept and woke up. Any thread.
  uint64_t wakeUpsForTesting() const;

  // The loop's innards, defined in run_loop.cc only.
  struct State;

 private:

  RunLoop();
  static std::shared_ptr<RunLoop> make();

  std::unique_ptr<State> state_;
};

// True on the process's initial thread, whose loop is RunLoop::main().
bool isMainThread();

// The main queue: blocks run on the main loop in its common modes, in the
// order posted (RunLoop::main().post()). Any thread.
void postToMain(std::function<void()> block);
// Runs `block` on the main queue once `delay` has passed. Any thread.
void postToMainAfter(Duration delay, std::function<void()> block);

}  // namespace platform

#endif  // PLATFORM_RUNLOOP_RUN_LOOP_H_
