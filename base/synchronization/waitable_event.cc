#include "base/synchronization/waitable_event.h"

#include "base/synchronization/condition_variable.h"

namespace base {

namespace {

// The waiter a blocked thread queues; it lives on that thread's stack.
class SyncWaiter : public WaitableEvent::Waiter {
 public:
  SyncWaiter() : cv_(&lock_) {}

  bool Fire(WaitableEvent* signaling_event) override {
    AutoLock locked(lock_);
    if (fired_) return false;
    fired_ = true;
    signaling_event_ = signaling_event;
    cv_.Broadcast();
    // The waiting thread may return and destroy this object as soon as the
    // lock is released.
    return true;
  }

  bool Compare(void* tag) override { return this == tag; }

  bool fired() const { return fired_; }
  void set_fired() { fired_ = true; }
  Lock* lock() { return &lock_; }
  ConditionVariable* cv() { return &cv_; }

 private:
  bool fired_ = false;
  WaitableEvent* signaling_event_ = nullptr;
  Lock lock_;
  ConditionVariable cv_;
};

}  // namespace

WaitableEvent::WaitableEvent(bool manual_reset, bool initially_signaled)
    : kernel_(new WaitableEventKernel(manual_reset, initially_signaled)) {}

WaitableEvent::~WaitableEvent() = default;

void WaitableEvent::Signal() {
  AutoLock locked(kernel_->lock_);
  if (kernel_->signaled_) return;
  if (kernel_->manual_reset_) {
    SignalAll();
    kernel_->signaled_ = true;
  } else if (!SignalOne()) {
    kernel_->signaled_ = true;
  }
}

bool WaitableEvent::SignalAll() {
  bool signaled_at_least_one = false;
  for (Waiter* waiter : kernel_->waiters_) {
    if (waiter->Fire(this)) signaled_at_least_one = true;
  }
  kernel_->waiters_.clear();
  return signaled_at_least_one;
}

bool WaitableEvent::SignalOne() {
  while (!kernel_->waiters_.empty()) {
    Waiter* front = kernel_->waiters_.front();
    kernel_->waiters_.pop_front();
    if (front->Fire(this)) return true;
  }
  return false;
}

void WaitableEvent::Wait() { TimedWait(TimeDelta::FromSeconds(-1)); }

bool WaitableEvent::TimedWait(TimeDelta max_time) {
  const bool finite = max_time >= TimeDelta();
  const TimeTicks end_time = TimeTicks::Now() + (finite ? max_time : TimeDelta());

  kernel_->lock_.Acquire();
  if (kernel_->signaled_) {
    if (!kernel_->manual_reset_) kernel_->signaled_ = false;
    kernel_->lock_.Release();
    return true;
  }

  SyncWaiter sw;
  sw.lock()->Acquire();
  kernel_->waiters_.push_back(&sw);
  kernel_->lock_.Release();
  // Keeps the kernel alive even if this event is destroyed by the signaller.
  scoped_refptr<WaitableEventKernel> kernel = kernel_;

  for (;;) {
    const TimeTicks now = TimeTicks::Now();
    if (sw.fired()) break;
    if (finite && now >= end_time) break;
    if (finite) {
      sw.cv()->TimedWait(end_time - now);
    } else {
      sw.cv()->Wait();
    }
  }

  const bool return_value = sw.fired();
  // From here a signal is refused by this waiter and passes on to the next
  // one (or leaves the event signalled).
  sw.set_fired();
  sw.lock()->Release();

  kernel->lock_.Acquire();
  kernel->Dequeue(&sw, &sw);
  kernel->lock_.Release();
  return return_value;
}

bool WaitableEvent::WaitableEventKernel::Dequeue(Waiter* waiter, void* tag) {
  for (auto i = waiters_.begin(); i != waiters_.end(); ++i) {
    if (*i == waiter && (*i)->Compare(tag)) {
      waiters_.erase(i);
      return true;
    }
  }
  return false;
}

}  // namespace base
