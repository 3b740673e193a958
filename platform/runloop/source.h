#ifndef PLATFORM_RUNLOOP_SOURCE_H_
#define PLATFORM_RUNLOOP_SOURCE_H_

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

class RunLoop;
namespace internal {
class LoopAccess;
}  // namespace internal

// A signalled source: work that some thread marks as pending with signal()
// and that the loop performs on its own thread, in ascending order, during a
// pass of a mode the source was added to.
//
// Owned by its creator through the shared_ptr; loops hold it weakly, so
// dropping the last reference removes it from every loop (on the loop's
// thread). While its perform callback runs the loop holds a strong reference,
// so the callback may drop the owner's reference safely.
//
// Signals coalesce: any number of signal() calls before the next pass make
// one perform. The signal mark is cleared just before perform runs, so a
// source re-signalled inside its own perform runs again on the next
// iteration, and the loop does not go to sleep in between.
//
// signal(), isSignalled() and isValid() may be called from any thread;
// everything else belongs to the thread of the loops it is added to.
class Source : public std::enable_shared_from_this<Source> {
 public:
  using Perform = std::function<void()>;

  static std::shared_ptr<Source> create(int order, Perform perform);

  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  ~Source();

  int order() const { return order_; }

  // Marks the source pending and wakes the loops it is added to that run on
  // other threads (a loop signalled from its own thread sees the mark before
  // it would sleep). A source already marked is left as it is: whoever
  // marked it wakes the loops. Never blocks; does nothing once invalidated.
  // What the caller wrote before signalling is visible to the perform.
  void signal();
  bool isSignalled() const { return state_->signalled.load(); }

  // Removes the source from every loop and mode for good; a pending signal
  // is dropped and perform is never called again. Idempotent.
  void invalidate();
  bool isValid() const { return state_->valid.load(); }

 private:
  friend class RunLoop;
  friend class internal::LoopAccess;

  Source(int order, Perform perform);

  // Called by RunLoop on its thread.
  void attachLoop(const std::shared_ptr<RunLoop>& loop);
  // Clears the mark; true when it was set (the source is due).
  bool takeSignal() { return state_->signalled.exchange(false); }
  void perform();

  // The signal mark and validity, in a block of their own that the loops
  // also hold: a loop looks at every source's mark on every iteration, and
  // reading it there needs no reference to the source itself. Sequentially
  // consistent, so a loop whose wake-up was coalesced away still sees the
  // mark (see RunLoop's wake-up).
  struct State {
    std::atomic<bool> signalled{false};
    std::atomic<bool> valid{true};
  };
  const std::shared_ptr<const State>& state() const { return stateView_; }

  const int order_;
  Perform perform_;
  const std::shared_ptr<State> state_ = std::make_shared<State>();
  const std::shared_ptr<const State> stateView_ = state_;

  // Loops to wake on signal(); written on the loops' threads, read by any
  // thread that signals, hence the lock.
  std::mutex loopsMutex_;
  std::vector<std::weak_ptr<RunLoop>> loops_;
};

}  // namespace platform

#endif  // PLATFORM_RUNLOOP_SOURCE_H_
