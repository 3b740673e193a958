#ifndef PLATFORM_RUNLOOP_FD_SOURCE_H_
#define PLATFORM_RUNLOOP_FD_SOURCE_H_

#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

class RunLoop;
namespace internal {
class LoopAccess;
}  // namespace internal

// Readiness kinds of a descriptor, as bits.
enum FdEvent : uint32_t {
  kFdRead = 1u << 0,   // readable, or end of stream / error pending
  kFdWrite = 1u << 1,  // writable, or error pending
};

// Watches one descriptor for readiness on a run loop. Several FdSources may
// watch the same descriptor (say a socket's read watcher and its write
// watcher); each has its own enabled kinds and callback. Disabling or
// invalidating never closes the descriptor: that stays with its owner, who
// invalidates (or drops) every FdSource on it before closing it.
//
// Interest is one-shot by default: a kind that fired is disabled before the
// callback runs and must be enabled again to fire again. With kPersistent it
// stays enabled. A callback gets every enabled kind that is ready at once.
//
// Owned by its creator through the shared_ptr; loops hold it weakly. The
// loop holds a strong reference across the callback, so the callback may
// drop the owner's reference, invalidate this or any other FdSource: events
// of the same wait for a source removed earlier in the dispatch are dropped.
//
// A callback counts as a handled source. All methods belong to the loop's
// thread.
class FdSource : public std::enable_shared_from_this<FdSource> {
 public:
  enum class Interest { kOneShot, kPersistent };
  using Callback = std::function<void(FdSource&, uint32_t firedEvents)>;

  // Starts with no kind enabled.
  static std::shared_ptr<FdSource> create(int fd, Interest interest, Callback callback,
                                          int order = 0);

  FdSource(const FdSource&) = delete;
  FdSource& operator=(const FdSource&) = delete;
  ~FdSource();

  int fd() const { return fd_; }
  Interest interest() const { return interest_; }
  int order() const { return order_; }

  // Adds or removes kinds (kFdRead | kFdWrite bits); ignored once invalid.
  void enableCallbacks(uint32_t events);
  void disableCallbacks(uint32_t events);
  uint32_t enabledCallbacks() const { return enabled_; }

  // Stops watching for good (the descriptor stays open). Idempotent.
  void invalidate();
  bool isValid() const { return valid_; }

 private:
  friend class RunLoop;
  friend class internal::LoopAccess;

  FdSource(int fd, Interest interest, Callback callback, int order);

  // Called by RunLoop with the ready kinds; delivers those still enabled.
  // True when the callback ran.
  bool dispatch(uint32_t readyEvents);

  // Counts every change of descriptor interest made on the calling thread
  // (an FdSource enabled, disabled, invalidated or destroyed, or added to or
  // removed from a loop there). A loop hands its descriptors to epoll again
  // only when this moved since it last did, so a busy loop pays nothing for
  // descriptors that stay as they are.
  static uint64_t interestGeneration();
  static void noteInterestChanged();

  const int fd_;
  const Interest interest_;
  const int order_;
  Callback callback_;
  uint32_t enabled_ = 0;
  bool valid_ = true;
};

}  // namespace platform

#endif  // PLATFORM_RUNLOOP_FD_SOURCE_H_
