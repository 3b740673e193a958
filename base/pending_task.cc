/*
 * Orders tasks for the delayed heap and keeps queued ones in a ring of raw memory. A slot holds a
 * constructed task only while it lies among the size_ slots from head_, so push() constructs in
 * place and pop() destroys in place. The capacity is zero or a power of two, which lets a mask
 * wrap the indices.
 */
#include "base/pending_task.h"

#include <new>
#include <utility>

namespace base {

// An undelayed task carries a null run time and keeps the default of being nestable.
PendingTask::PendingTask(const tracked_objects::Location& posted_from_in, Closure task_in)
    : TrackingInfo(posted_from_in, TimeTicks()), task(std::move(task_in)), posted_from(posted_from_in) {}

PendingTask::PendingTask(const tracked_objects::Location& posted_from_in, Closure task_in,
                         TimeTicks delayed_run_time_in, bool nestable_in)
    : TrackingInfo(posted_from_in, delayed_run_time_in),
      task(std::move(task_in)),
      posted_from(posted_from_in),
      nestable(nestable_in) {}

PendingTask::~PendingTask() = default;

bool PendingTask::operator<(const PendingTask& other) const {
  if (delayed_run_time < other.delayed_run_time) return false;
  if (delayed_run_time > other.delayed_run_time) return true;
  // Equal run times: the one posted later is "less". The difference is taken
  // in unsigned arithmetic so that wrapped numbers still order correctly.
  return static_cast<int32_t>(static_cast<uint32_t>(sequence_num) -
                              static_cast<uint32_t>(other.sequence_num)) > 0;
}

TaskQueue::~TaskQueue() {
  while (!empty()) pop();
  // Release() frees memory without running destructors, so the tasks must be popped first.
  Release();
}

void TaskQueue::push(PendingTask task) {
  if (size_ == capacity_) Grow();
  // With capacity 16, head_ 14 and size_ 3, the task goes to slot 17 & 15 = 1.
  new (&slots_[(head_ + size_) & (capacity_ - 1)]) PendingTask(std::move(task));
  ++size_;
}

void TaskQueue::pop() {
  slots_[head_].~PendingTask();
  head_ = (head_ + 1) & (capacity_ - 1);
  if (--size_ == 0) {
    head_ = 0;
    if (capacity_ > kRetainedCapacity) Release();
  }
}

void TaskQueue::swap(TaskQueue& other) noexcept {
  std::swap(slots_, other.slots_);
  std::swap(capacity_, other.capacity_);
  std::swap(head_, other.head_);
  std::swap(size_, other.size_);
}

void TaskQueue::Grow() {
  const size_t capacity = capacity_ ? capacity_ * 2 : 16;
  auto* slots = static_cast<PendingTask*>(::operator new(capacity * sizeof(PendingTask)));
  // Unwrapped into the front of the new ring, in order.
  for (size_t i = 0; i < size_; ++i) {
    PendingTask& task = slots_[(head_ + i) & (capacity_ - 1)];
    new (&slots[i]) PendingTask(std::move(task));
    task.~PendingTask();
  }
  ::operator delete(slots_);
  slots_ = slots;
  capacity_ = capacity;
  head_ = 0;
}

void TaskQueue::Release() {
  ::operator delete(slots_);
  // Zeroed fields let a later push() start over through Grow().
  slots_ = nullptr;
  capacity_ = 0;
  head_ = 0;
}

}  // namespace base
