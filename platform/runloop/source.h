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
  // it would sleep). Never blocks; does nothing once invalidated.
  void signal();
  bool isSignalled() const { return signalled_.load(std::memory_order_acquire); }

  // Removes the source from every loop and mode for good; a pending signal
  // is dropped and perform is never called again. Idempotent.
  void invalidate();
  bool isValid() const { return valid_.load(std::memory_order_acquire); }

 private:
  friend class RunLoop;
  friend class internal::LoopAccess;

  Source(int order, Perform perform);

  // Called by RunLoop on its thread.
  void attachLoop(const std::shared_ptr<RunLoop>& loop);
  // Clears the mark; true when it was set (the source is due).
  bool takeSignal() { return signalled_.exchange(false, std::memory_order_acq_rel); }
  void perform();

  const int order_;
  Perform perform_;
  std::atomic<bool> signalled_{false};
  std::atomic<bool> valid_{true};

  // Loops to wake on signal(); written on the loops' threads, read by any
  // thread that signals, hence the lock.
  std::mutex loopsMutex_;
  std::vector<std::weak_ptr<RunLoop>> loops_;
};

}  // namespace platform

#endif  // PLATFORM_RUNLOOP_SOURCE_H_
