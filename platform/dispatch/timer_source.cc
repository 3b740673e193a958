#include "platform/dispatch/timer_source.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform::dispatch {

TimePoint NextGridPoint(TimePoint start, Duration interval, TimePoint now) {
  if (now < start) return start;
  auto periods = (now - start) / interval + 1;
  return start + periods * interval;
}

struct TimerSource::State {
  std::shared_ptr<SerialQueue> queue;
  Duration interval;
  Handler handler;
  TimePoint start;

  mutable std::mutex mutex;
  std::condition_variable wake;
  int suspend_count = 1;
  bool cancelled = false;
  // A handler run is queued or running; fires meanwhile are folded into it.
  bool run_pending = false;
  uint64_t coalesced = 0;
  // Bumped by cancel: a queued run from before it does nothing.
  uint64_t generation = 0;
  std::thread thread;

  void Loop(const std::shared_ptr<State>& self) {
    pthread_setname_np(pthread_self(), "timer-source");
    std::unique_lock<std::mutex> lock(mutex);
    TimePoint next = start;
    for (;;) {
      wake.wait(lock, [&] { return cancelled || suspend_count == 0; });
      if (cancelled) return;
      if (wake.wait_until(lock, next, [&] { return cancelled || suspend_count != 0; })) {
        if (cancelled) return;
        continue;  // suspended before the deadline: wait to be resumed
      }
      TimePoint now = std::chrono::steady_clock::now();
      next = NextGridPoint(start, interval, now);
      if (run_pending) {
        ++coalesced;
        continue;
      }
      run_pending = true;
      uint64_t gen = generation;
      // Queued without the lock: the queue's thread, woken by this, takes
      // the lock first thing in the run, and would otherwise go to sleep on
      // it and need this thread to wake it again, every fire.
      lock.unlock();
      queue->async([self, gen] {
        {
          std::lock_guard<std::mutex> l(self->mutex);
          if (self->cancelled || self->generation != gen) return;
        }
        self->handler();
        std::lock_guard<std::mutex> l(self->mutex);
        self->run_pending = false;
      });
      lock.lock();
    }
  }
};

std::unique_ptr<TimerSource> TimerSource::create(std::shared_ptr<SerialQueue> queue,
                                                 Duration startDelay, Duration interval,
                                                 Handler handler) {
  auto state = std::make_shared<State>();
  state->queue = std::move(queue);
  state->interval = interval > Duration::zero() ? interval : Duration(1);
  state->handler = std::move(handler);
  state->start = std::chrono::steady_clock::now() + startDelay;
  state->thread = std::thread([state] { state->Loop(state); });
  return std::unique_ptr<TimerSource>(new TimerSource(std::move(state)));
}

TimerSource::TimerSource(std::shared_ptr<State> state) : state_(std::move(state)) {}

TimerSource::~TimerSource() {
  cancel();
  if (state_->thread.joinable()) state_->thread.join();
}

// Each call works on its own reference to the state: once the lock is
// released the handler may run and destroy this timer before the call ends.
void TimerSource::resume() {
  std::shared_ptr<State> state = state_;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    if (state->suspend_count == 0) return;
    --state->suspend_count;
  }
  state->wake.notify_all();
}

void TimerSource::suspend() {
  std::shared_ptr<State> state = state_;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    ++state->suspend_count;
  }
  state->wake.notify_all();
}

void TimerSource::cancel() {
  std::shared_ptr<State> state = state_;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->cancelled = true;
    ++state->generation;
  }
  state->wake.notify_all();
}

bool TimerSource::isRunning() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return !state_->cancelled && state_->suspend_count == 0;
}

uint64_t TimerSource::coalescedFires() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->coalesced;
}

}  // namespace platform::dispatch
