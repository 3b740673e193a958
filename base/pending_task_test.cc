#include "base/pending_task.h"

#include <limits>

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

}  // namespace
}  // namespace base
