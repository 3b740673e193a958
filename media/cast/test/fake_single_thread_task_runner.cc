#include "media/cast/test/fake_single_thread_task_runner.h"

namespace media {
namespace cast {
namespace test {

FakeSingleThreadTaskRunner::FakeSingleThreadTaskRunner(base::SimpleTestTickClock* clock)
    : clock_(clock) {}

FakeSingleThreadTaskRunner::~FakeSingleThreadTaskRunner() = default;

bool FakeSingleThreadTaskRunner::PostDelayedTask(const tracked_objects::Location&,
                                                 const base::Closure& task,
                                                 base::TimeDelta delay) {
  if (refuse_posts_) return false;
  if (delay < base::TimeDelta()) delay = base::TimeDelta();
  tasks_.emplace(std::make_pair(clock_->NowTicks() + delay, next_sequence_++), task);
  return true;
}

bool FakeSingleThreadTaskRunner::PostNonNestableDelayedTask(
    const tracked_objects::Location& from_here, const base::Closure& task, base::TimeDelta delay) {
  return PostDelayedTask(from_here, task, delay);
}

void FakeSingleThreadTaskRunner::RunTasks() {
  const base::TimeTicks now = clock_->NowTicks();
  while (!tasks_.empty() && tasks_.begin()->first.first <= now) {
    base::Closure task = tasks_.begin()->second;
    tasks_.erase(tasks_.begin());
    task.Run();
  }
}

void FakeSingleThreadTaskRunner::Sleep(base::TimeDelta delta) {
  const base::TimeTicks end = clock_->NowTicks() + delta;
  while (!tasks_.empty() && tasks_.begin()->first.first <= end) {
    if (tasks_.begin()->first.first > clock_->NowTicks()) {
      clock_->SetNowTicks(tasks_.begin()->first.first);
    }
    RunTasks();
  }
  clock_->SetNowTicks(end);
}

}  // namespace test
}  // namespace cast
}  // namespace media
