#ifndef BASE_PENDING_TASK_H_
#define BASE_PENDING_TASK_H_

#include <cstddef>
#include <queue>
#include <vector>

#include "base/callback.h"
#include "base/location.h"
#include "base/time/time.h"
#include "base/tracking_info.h"

namespace base {

// One queued task: the closure, where it was posted, when it may run and its
// place in the posting order.
struct PendingTask : public TrackingInfo {
  PendingTask(const tracked_objects::Location& posted_from, Closure task);
  PendingTask(const tracked_objects::Location& posted_from, Closure task, TimeTicks delayed_run_time,
              bool nestable);
  PendingTask(PendingTask&& other) noexcept = default;
  PendingTask(const PendingTask& other) = default;
  PendingTask& operator=(PendingTask&& other) noexcept = default;
  PendingTask& operator=(const PendingTask& other) = default;
  ~PendingTask();

  // "Less" means "runs later": a later run time, or an equal one with a
  // later sequence number. A max-heap then yields the earliest run time
  // first, and posting order among equal run times. Sequence numbers are
  // compared modulo 2^32, so the order survives their wrap-around.
  bool operator<(const PendingTask& other) const;

  Closure task;
  tracked_objects::Location posted_from;
  // Assigned when the task enters an incoming queue; wraps modulo 2^32.
  int sequence_num = 0;
  // A non-nestable task never runs inside a nested run of its loop.
  bool nestable = true;
};

// A first-in first-out queue of tasks in one ring of slots that is reused:
// once it has grown to a burst's size, pushing and popping allocate nothing.
// That matters because the incoming queue and the work queue trade their
// contents with swap(): each keeps using the other's ring, so a ring filled
// by a posting thread is emptied on the loop's thread without any memory
// passing between the two threads' allocators. A ring larger than
// kRetainedCapacity is given back once it runs empty, so a rare large burst
// does not pin its memory. Not thread-safe.
class TaskQueue {
 public:
  // Slots kept across emptying (a few tens of kilobytes).
  static constexpr size_t kRetainedCapacity = 1024;

  TaskQueue() = default;
  // Destroys the remaining tasks front to back.
  ~TaskQueue();
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;

  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  // Not empty.
  PendingTask& front() { return slots_[head_]; }
  void push(PendingTask task);
  // Destroys the front task (usually already moved from). Not empty.
  void pop();
  // Exchanges the whole contents, rings included, in constant time.
  void swap(TaskQueue& other) noexcept;

 private:
  void Grow();
  void Release();

  // capacity_ slots (a power of two, or none); size_ of them hold tasks,
  // starting at head_ and wrapping.
  PendingTask* slots_ = nullptr;
  size_t capacity_ = 0;
  size_t head_ = 0;
  size_t size_ = 0;
};

using DelayedTaskQueue = std::priority_queue<PendingTask>;

}  // namespace base

#endif  // BASE_PENDING_TASK_H_
