#include "platform/dispatch/timer_source.h"

#include <chrono>
#include <mutex>

namespace platform::dispatch {

TimePoint NextGridPoint(TimePoint start, Duration interval, TimePoint now) {
  if (now < start) return start;
  auto periods = (now - start) / interval + 1;
  return start + periods * interval;
}

// The queue's own thread waits for the deadlines (SerialQueue's timers): a
// fire is one timed wait of that thread, where a helper thread per timer
// cost a wait of its own, a wake-up of the queue and lock hand-overs.
struct TimerSource::State {
  std::shared_ptr<SerialQueue> queue;
  uint64_t timer_id = 0;
  Duration interval;
  Handler handler;
  TimePoint start;

  mutable std::mutex mutex;
  int suspend_count = 1;
  bool cancelled = false;
  // A handler run is under way, for the grid point `run_point`; fires that
  // come due meanwhile are folded into it (counted as they pass).
  bool run_pending = false;
  TimePoint run_point;
  uint64_t coalesced = 0;
  // The latest grid point the last run covered (its own and those folded
  // into it); invalid before the first run and after a suspension.
  TimePoint last_point;
  bool last_point_valid = false;

  // Grid points passed since the pending run's own, folded into it.
  uint64_t PassedSinceRunPoint(TimePoint now) const {
    if (!run_pending || now <= run_point) return 0;
    return static_cast<uint64_t>((now - run_point) / interval);
  }

  // The next deadline at or after `now` on the grid. Under the lock.
  TimePoint NextDue(TimePoint now) const { return NextGridPoint(start, interval, now); }

  // On the queue's thread, once a deadline has passed.
  static void Fire(const std::weak_ptr<State>& weak) {
    std::shared_ptr<State> self = weak.lock();
    if (!self) return;
    {
      std::lock_guard<std::mutex> lock(self->mutex);
      if (self->cancelled || self->suspend_count != 0) return;
      const TimePoint now = std::chrono::steady_clock::now();
      // The latest grid point not after now (the deadline has passed, so
      // now >= start): the one this run stands for.
      self->run_point = self->NextDue(now) - self->interval;
      // Points missed before this run began (the queue was busy).
      if (self->last_point_valid && self->run_point > self->last_point) {
        self->coalesced += static_cast<uint64_t>((self->run_point - self->last_point) / self->interval) - 1;
      }
      self->run_pending = true;
    }
    self->handler();
    std::lock_guard<std::mutex> lock(self->mutex);
    const TimePoint now = std::chrono::steady_clock::now();
    self->coalesced += self->PassedSinceRunPoint(now);
    self->run_pending = false;
    // Counted: the points passed while it ran are not counted again as
    // missed before the next run.
    const TimePoint next = self->NextDue(now);
    self->last_point = next - self->interval;
    self->last_point_valid = true;
    if (self->cancelled || self->suspend_count != 0) return;
    self->queue->armTimer(self->timer_id, next);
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
  std::weak_ptr<State> weak = state;
  state->timer_id = state->queue->addTimer([weak] { State::Fire(weak); });
  return std::unique_ptr<TimerSource>(new TimerSource(std::move(state)));
}

TimerSource::TimerSource(std::shared_ptr<State> state) : state_(std::move(state)) {}

TimerSource::~TimerSource() {
  cancel();
  state_->queue->removeTimer(state_->timer_id);
}

// Each call works on its own reference to the state: once the lock is
// released the handler may run and destroy this timer before the call ends.
void TimerSource::resume() {
  std::shared_ptr<State> state = state_;
  TimePoint due;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    if (state->cancelled || state->suspend_count == 0) return;
    if (--state->suspend_count != 0) return;
    // Points passed while suspended were never due: none count as missed.
    state->last_point_valid = false;
    // A run under way arms the next deadline itself when it returns.
    if (state->run_pending) return;
    const TimePoint now = std::chrono::steady_clock::now();
    due = now < state->start ? state->start : state->NextDue(now);
  }
  state->queue->armTimer(state->timer_id, due);
}

void TimerSource::suspend() {
  std::shared_ptr<State> state = state_;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    ++state->suspend_count;
  }
  state->queue->armTimer(state->timer_id, kDistantFuture);
}

void TimerSource::cancel() {
  std::shared_ptr<State> state = state_;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->cancelled = true;
  }
  state->queue->armTimer(state->timer_id, kDistantFuture);
}

bool TimerSource::isRunning() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return !state_->cancelled && state_->suspend_count == 0;
}

uint64_t TimerSource::coalescedFires() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->coalesced + state_->PassedSinceRunPoint(std::chrono::steady_clock::now());
}

}  // namespace platform::dispatch
