/*
 * Keeps posted tasks in a map ordered by run time and then posting number, and measures them
 * against a clock that the test moves by hand. Posting only stores a task; RunTasks and Sleep take
 * due ones out through TakeDue and run them on the caller's thread. The mutex is released before a
 * task runs, so a task can itself post without deadlock.
 */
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
  std::lock_guard<std::mutex> l(mutex_);
  if (refuse_posts_) return false;
  if (delay < base::TimeDelta()) delay = base::TimeDelta();
  // The sequence number keeps keys distinct: two tasks due at the same tick both stay in the map
  // and run in posting order.
  tasks_.emplace(std::make_pair(clock_->NowTicks() + delay, next_sequence_++), task);
  return true;
}

bool FakeSingleThreadTaskRunner::PostNonNestableDelayedTask(
    const tracked_objects::Location& from_here, const base::Closure& task, base::TimeDelta delay) {
  return PostDelayedTask(from_here, task, delay);
}

size_t FakeSingleThreadTaskRunner::pending_count() const {
  std::lock_guard<std::mutex> l(mutex_);
  return tasks_.size();
}

bool FakeSingleThreadTaskRunner::TakeDue(base::TimeTicks until, base::TimeTicks* run_time,
                                         base::Closure* task) {
  std::lock_guard<std::mutex> l(mutex_);
  if (tasks_.empty() || tasks_.begin()->first.first > until) return false;
  *run_time = tasks_.begin()->first.first;
  *task = tasks_.begin()->second;
  tasks_.erase(tasks_.begin());
  return true;
}

void FakeSingleThreadTaskRunner::RunTasks() {
  base::TimeTicks run_time;
  base::Closure task;
  while (TakeDue(clock_->NowTicks(), &run_time, &task)) task.Run();
}

void FakeSingleThreadTaskRunner::Sleep(base::TimeDelta delta) {
  const base::TimeTicks end = clock_->NowTicks() + delta;
  base::TimeTicks run_time;
  base::Closure task;
  // A 20 ms Sleep that runs a task at 5 ms also runs what that task posts with a 10 ms delay, at
  // 15 ms.
  while (TakeDue(end, &run_time, &task)) {
    // An overdue task runs at the present time, since its earlier run time would move the clock
    // back.
    if (run_time > clock_->NowTicks()) clock_->SetNowTicks(run_time);
    task.Run();
  }
  clock_->SetNowTicks(end);
}

}  // namespace test
}  // namespace cast
}  // namespace media
