#include "platform/dispatch/serial_queue.h"

#include "platform/dispatch/futex_word.h"
#include "platform/dispatch/internal/run_and_wait.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

namespace platform::dispatch {

struct SerialQueue::State {
  struct Timer {
    TimePoint due = kDistantFuture;  // kDistantFuture: disarmed
    Block fire;
  };

  std::string label;
  std::mutex mutex;
  std::deque<Block> blocks;
  // The idle thread sleeps on a futex word of its own (see FutexWord).
  // `sleeping` (under the mutex) says the thread is about to wait or
  // waits; the first waker clears it and bumps the word, so a wait that
  // starts after the bump returns at once.
  bool sleeping = false;
  FutexWord wake_word;
  std::map<uint64_t, Timer> timers;
  uint64_t next_timer_id = 1;
  bool stopping = false;
  std::thread thread;
  std::thread::id thread_id;

  // Queues the fire of every timer whose deadline has passed (disarming
  // it) and returns the earliest deadline left. Under the lock.
  TimePoint QueueDueTimers() {
    TimePoint earliest = kDistantFuture;
    if (timers.empty() || stopping) return earliest;
    const TimePoint now = std::chrono::steady_clock::now();
    for (auto& [id, timer] : timers) {
      if (timer.due == kDistantFuture) continue;
      if (timer.due <= now) {
        timer.due = kDistantFuture;
        blocks.push_back(timer.fire);
      } else {
        earliest = std::min(earliest, timer.due);
      }
    }
    return earliest;
  }

  // Under the lock: whether the thread must be woken (then Wake() after
  // the lock is released); only the first waker of a sleep wakes it.
  bool TakeSleeper() {
    if (!sleeping) return false;
    sleeping = false;
    return true;
  }
  void Wake() {
    wake_word.bump();
    wake_word.wake(1);
  }

  void Run() {
    for (;;) {
      Block block;
      {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
          const TimePoint earliest = QueueDueTimers();
          if (!blocks.empty() || stopping) break;
          // The one wait of an idle queue, for a block or the next deadline.
          const uint32_t seen = wake_word.load();
          sleeping = true;
          lock.unlock();
          wake_word.waitUntil(seen, earliest);
          lock.lock();
          sleeping = false;
        }
        if (blocks.empty()) return;  // stopping, and everything queued has run
        block = std::move(blocks.front());
        blocks.pop_front();
      }
      try {
        block();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "queue %s: block threw: %s\n", label.c_str(), e.what());
      } catch (...) {
        std::fprintf(stderr, "queue %s: block threw\n", label.c_str());
      }
    }
  }
};

std::shared_ptr<SerialQueue> SerialQueue::create(std::string label) {
  auto state = std::make_shared<State>();
  state->label = std::move(label);
  std::unique_lock<std::mutex> lock(state->mutex);
  state->thread = std::thread([state] {
    std::string name = state->label.substr(0, 15);
    pthread_setname_np(pthread_self(), name.c_str());
    {
      // Waits until create() has stored the thread's id.
      std::lock_guard<std::mutex> started(state->mutex);
    }
    state->Run();
  });
  state->thread_id = state->thread.get_id();
  lock.unlock();
  return std::shared_ptr<SerialQueue>(new SerialQueue(std::move(state)));
}

SerialQueue::SerialQueue(std::shared_ptr<State> state) : state_(std::move(state)) {}

SerialQueue::~SerialQueue() {
  bool wake;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stopping = true;
    wake = state_->TakeSleeper();
  }
  if (wake) state_->Wake();
  if (isCurrent()) {
    // The last reference went away inside one of our own blocks: the thread
    // finishes the queue after this block returns, holding the state.
    state_->thread.detach();
  } else {
    state_->thread.join();
  }
}

const std::string& SerialQueue::label() const { return state_->label; }

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == state_->thread_id; }

void SerialQueue::async(Block block) {
  // The block may hold the queue's last reference and run (destroying the
  // queue) before this returns: only the state is touched after the push.
  std::shared_ptr<State> state = state_;
  bool wake;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->blocks.push_back(std::move(block));
    wake = state->TakeSleeper();
  }
  if (wake) state->Wake();
}

uint64_t SerialQueue::addTimer(Block fire) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  const uint64_t id = state_->next_timer_id++;
  state_->timers[id].fire = std::move(fire);
  return id;
}

void SerialQueue::armTimer(uint64_t id, TimePoint due) {
  bool wake;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto it = state_->timers.find(id);
    if (it == state_->timers.end()) return;
    it->second.due = due;
    // The sleeping thread waits for the earliest deadline it knew of; from
    // itself (a block re-arming) it looks again before it sleeps anyway.
    wake = state_->TakeSleeper();
  }
  if (wake) state_->Wake();
}

void SerialQueue::removeTimer(uint64_t id) {
  Block fire;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto it = state_->timers.find(id);
    if (it == state_->timers.end()) return;
    fire = std::move(it->second.fire);
    state_->timers.erase(it);
  }
  // `fire` (and whatever it holds) goes here, outside the lock.
}

void SerialQueue::sync(const Block& block) {
  if (isCurrent()) {
    block();
    return;
  }
  internal::RunAndWait([this](std::function<void()> b) { async(std::move(b)); }, block);
}

}  // namespace platform::dispatch
