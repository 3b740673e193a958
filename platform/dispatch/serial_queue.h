#ifndef PLATFORM_DISPATCH_SERIAL_QUEUE_H_
#define PLATFORM_DISPATCH_SERIAL_QUEUE_H_

#include <functional>
#include <memory>
#include <string>

#include "platform/runloop/clock.h"

namespace platform::dispatch {

// Runs blocks one at a time, in the order they were queued, on a thread of
// its own (named after the label, cut to the 15 bytes Linux allows), which
// also waits for the deadlines of the queue's timers (TimerSource).
// Any thread may queue. Whoever holds the last reference owns the thread:
// destroying the queue runs the blocks already queued, then ends the thread
// and waits for it; from inside one of its own blocks the thread is left to
// finish on its own instead of joining itself. A block that throws is
// reported on standard error and dropped; the queue goes on.
class SerialQueue {
 public:
  using Block = std::function<void()>;

  static std::shared_ptr<SerialQueue> create(std::string label);

  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;
  ~SerialQueue();

  const std::string& label() const;

  void async(Block block);
  // Runs `block` on the queue and waits for it. From the queue's own thread
  // (where waiting would never end) the block runs at once, inline.
  void sync(const Block& block);
  // Waits until every block queued before this call has run.
  void drain() { sync([] {}); }

  // Whether the calling thread is this queue's thread.
  bool isCurrent() const;

  struct State;

 private:
  friend class TimerSource;

  // Deadlines the queue's own thread waits for (no helper thread): a timer
  // added here queues `fire` as a block once its deadline (set by
  // armTimer; none at first) has passed, then is disarmed until armed
  // again. Any thread. Removing it disarms it for good; a fire already
  // queued still runs.
  uint64_t addTimer(Block fire);
  void armTimer(uint64_t id, TimePoint due);
  void removeTimer(uint64_t id);

  explicit SerialQueue(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
};

}  // namespace platform::dispatch

#endif  // PLATFORM_DISPATCH_SERIAL_QUEUE_H_
