#ifndef PLATFORM_RUNLOOP_OBSERVER_H_
#define PLATFORM_RUNLOOP_OBSERVER_H_

#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

class RunLoop;
namespace internal {
class LoopAccess;
}  // namespace internal

// The points of a run at which observers are called, as bits.
enum Activity : uint32_t {
  kActivityEntry = 1u << 0,          // a run starts (once per run)
  kActivityBeforeTimers = 1u << 1,   // each iteration, before due timers
  kActivityBeforeSources = 1u << 2,  // each iteration, before signalled sources
  kActivityBeforeWaiting = 1u << 5,  // the loop is really about to block
  kActivityAfterWaiting = 1u << 6,   // it woke from that wait
  kActivityExit = 1u << 7,           // a run ends (once per run, also stopped ones)
  kActivityAll = kActivityEntry | kActivityBeforeTimers | kActivityBeforeSources |
                 kActivityBeforeWaiting | kActivityAfterWaiting | kActivityExit,
};

// Called by a loop at the activities it asks for, in ascending order among
// the observers of the running mode. A one-shot observer (repeats == false)
// is invalidated just before its only call.
//
// Owned by its creator through the shared_ptr; loops hold it weakly. The
// loop holds a strong reference during the call, so the callback may drop
// the owner's reference. All methods belong to the loop's thread.
class Observer : public std::enable_shared_from_this<Observer> {
 public:
  using Callback = std::function<void(Observer&, Activity)>;

  static std::shared_ptr<Observer> create(uint32_t activities, bool repeats, int order,
                                          Callback callback);

  Observer(const Observer&) = delete;
  Observer& operator=(const Observer&) = delete;
  ~Observer();

  uint32_t activities() const { return activities_; }
  bool doesRepeat() const { return repeats_; }
  int order() const { return order_; }

  // Removes the observer from every loop for good. Idempotent.
  void invalidate();
  bool isValid() const { return valid_; }

 private:
  friend class RunLoop;
  friend class internal::LoopAccess;

  Observer(uint32_t activities, bool repeats, int order, Callback callback);

  void notify(Activity activity);

  const uint32_t activities_;
  const bool repeats_;
  const int order_;
  Callback callback_;
  bool valid_ = true;
};

}  // namespace platform

#endif  // PLATFORM_RUNLOOP_OBSERVER_H_
