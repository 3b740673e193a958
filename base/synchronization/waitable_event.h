#ifndef BASE_SYNCHRONIZATION_WAITABLE_EVENT_H_
#define BASE_SYNCHRONIZATION_WAITABLE_EVENT_H_

#include <list>

#include "base/memory/ref_counted.h"
#include "base/synchronization/lock.h"
#include "base/time/time.h"

namespace base {

// An event threads can signal and wait on. A manual-reset event stays
// signalled once signalled and releases every waiter; an automatic-reset one
// releases exactly one waiter (the earliest) per signal, or stays signalled
// for the next wait when nobody waits. A signal is never lost, also when a
// waiter times out at the same moment.
class WaitableEvent {
 public:
  WaitableEvent(bool manual_reset, bool initially_signaled);
  ~WaitableEvent();
  WaitableEvent(const WaitableEvent&) = delete;
  WaitableEvent& operator=(const WaitableEvent&) = delete;

  void Signal();
  void Wait();
  // True when signalled, false on time-out; a negative time waits without
  // limit. Timing runs on the monotonic clock.
  bool TimedWait(TimeDelta max_time);

  // Something queued on an event, fired by Signal.
  class Waiter {
   public:
    virtual ~Waiter() = default;
    // Returns true when the waiter accepted the signal.
    virtual bool Fire(WaitableEvent* signaling_event) = 0;
    virtual bool Compare(void* tag) = 0;
  };

 private:
  friend class WaitableEventTestPeer;

  // Shared with waiters still queued on it, so that it outlives them.
  struct WaitableEventKernel : public RefCountedThreadSafe<WaitableEventKernel> {
    WaitableEventKernel(bool manual_reset, bool initially_signaled)
        : manual_reset_(manual_reset), signaled_(initially_signaled) {}
    // Removes the first entry that is `waiter` and accepts `tag`.
    bool Dequeue(Waiter* waiter, void* tag);

    Lock lock_;
    const bool manual_reset_;
    bool signaled_;
    std::list<Waiter*> waiters_;

   private:
    friend class RefCountedThreadSafe<WaitableEventKernel>;
    ~WaitableEventKernel() = default;
  };

  bool SignalAll();
  bool SignalOne();

  scoped_refptr<WaitableEventKernel> kernel_;
};

}  // namespace base

#endif  // BASE_SYNCHRONIZATION_WAITABLE_EVENT_H_
