#include "base/pending_task.h"

#include <limits>
#include <utility>
#include <vector>

#include "base/bind.h"

#include "gtest/gtest.h"

namespace base {
namespace {

PendingTask Make(int64_t run_us, int sequence_num) {
  PendingTask task(tracked_objects::Location(), Closure(), TimeTicks::FromInternalValue(run_us), true);
  task.sequence_num = sequence_num;
  return task;
}

TEST(PendingTaskTest, HeapYieldsEarliestRunTimeThenPostingOrderAcrossTheWrap) {
  constexpr int kMax = std::numeric_limits<int>::max();
  struct Case {
    const char* name;
    PendingTask first;   // must come out of the queue first
    PendingTask second;
  } cases[] = {
      {"earlier run time", Make(10, 7), Make(20, 1)},
      {"equal times, lower sequence", Make(10, 1), Make(10, 2)},
      {"sequence numbers across the wrap", Make(10, kMax), Make(10, std::numeric_limits<int>::min())},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.second < c.first);
    EXPECT_FALSE(c.first < c.second);
    DelayedTaskQueue queue;
    queue.push(c.second);
    queue.push(c.first);
    EXPECT_EQ(c.first.sequence_num, queue.top().sequence_num);
  }
}

// Pops everything, returning the sequence numbers in the order they came out.
std::vector<int> Drain(TaskQueue& queue) {
  std::vector<int> order;
  while (!queue.empty()) {
    order.push_back(queue.front().sequence_num);
    queue.pop();
  }
  return order;
}

TEST(TaskQueueTest, KeepsPostingOrderAcrossWrapAndGrowth) {
  struct Case {
    const char* name;
    int first_pushes;  // then half of them popped, then the rest pushed
    int total;
  } cases[] = {
      {"no growth", 4, 8},
      {"wraps then grows", 12, 40},
      {"grows twice from a wrapped ring", 15, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TaskQueue queue;
    std::vector<int> expected;
    int next = 0;
    for (; next < c.first_pushes; ++next) queue.push(Make(0, next));
    for (int i = 0; i < c.first_pushes / 2; ++i) {
      expected.push_back(queue.front().sequence_num);
      queue.pop();
    }
    for (; next < c.total; ++next) queue.push(Make(0, next));
    EXPECT_EQ(static_cast<size_t>(c.total - c.first_pushes / 2), queue.size());
    for (int seq : Drain(queue)) expected.push_back(seq);
    std::vector<int> all(c.total);
    for (int i = 0; i < c.total; ++i) all[i] = i;
    EXPECT_EQ(all, expected);
  }
}

TEST(TaskQueueTest, SwapTradesContentsAndRingsSoTheyAreReused) {
  TaskQueue incoming, work;
  for (int i = 0; i < 20; ++i) incoming.push(Make(0, i));
  const size_t ring = incoming.capacity();
  incoming.swap(work);
  EXPECT_TRUE(incoming.empty());
  EXPECT_EQ(0u, incoming.capacity());
  EXPECT_EQ(ring, work.capacity());
  EXPECT_EQ(20u, Drain(work).size());
  // The emptied ring is kept and goes back to the posting side at the next
  // swap, so a second burst of the same size needs no new memory.
  for (int i = 0; i < 20; ++i) incoming.push(Make(0, i));
  incoming.swap(work);
  EXPECT_EQ(ring, incoming.capacity());
  EXPECT_EQ(ring, work.capacity());
  EXPECT_EQ(20u, Drain(work).size());
}

TEST(TaskQueueTest, ARingBeyondTheRetainedSizeIsGivenBackWhenEmpty) {
  TaskQueue queue;
  const int burst = static_cast<int>(TaskQueue::kRetainedCapacity) + 1;
  for (int i = 0; i < burst; ++i) queue.push(Make(0, i));
  EXPECT_GT(queue.capacity(), TaskQueue::kRetainedCapacity);
  Drain(queue);
  EXPECT_EQ(0u, queue.capacity());
  queue.push(Make(0, 1));
  EXPECT_EQ(1, queue.front().sequence_num);
}

// Records its value when the copy that owns it (the one moved into a bind
// state) is destroyed.
struct Recorder {
  Recorder(std::vector<int>* destroyed_in, int value_in) : destroyed(destroyed_in), value(value_in) {}
  Recorder(Recorder&& other) noexcept : destroyed(std::exchange(other.destroyed, nullptr)), value(other.value) {}
  ~Recorder() {
    if (destroyed) destroyed->push_back(value);
  }
  std::vector<int>* destroyed;
  int value;
};

TEST(TaskQueueTest, DestroyingAQueueDestroysItsTasksFrontToBack) {
  std::vector<int> destroyed;
  {
    TaskQueue queue;
    // Pushed and popped first, so that the front is not at the ring's start.
    for (int i = 0; i < 10; ++i) queue.push(Make(0, i));
    for (int i = 0; i < 10; ++i) queue.pop();
    for (int i = 0; i < 12; ++i) {
      queue.push(PendingTask(tracked_objects::Location(), Bind([](const Recorder&) {}, Recorder(&destroyed, i))));
    }
    EXPECT_TRUE(destroyed.empty());
  }
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}), destroyed);
}

}  // namespace
}  // namespace base
