#ifndef PLATFORM_DISPATCH_SERIAL_QUEUE_H_
#define PLATFORM_DISPATCH_SERIAL_QUEUE_H_

#include <functional>
#include <memory>
#include <string>

namespace platform::dispatch {

// Runs blocks one at a time, in the order they were queued, on a thread of
// its own (named after the label, cut to the 15 bytes Linux allows).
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
  explicit SerialQueue(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
};

}  // namespace platform::dispatch

#endif  // PLATFORM_DISPATCH_SERIAL_QUEUE_H_
