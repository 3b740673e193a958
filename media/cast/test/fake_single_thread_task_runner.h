// A task runner for tests that runs nothing by itself: the test moves a
// manual clock and the runner runs what became due, in run-time then posting
// order. Posting is allowed from any thread (encoder callbacks post from
// their own); running happens on the test's thread.
#ifndef MEDIA_CAST_TEST_FAKE_SINGLE_THREAD_TASK_RUNNER_H_
#define MEDIA_CAST_TEST_FAKE_SINGLE_THREAD_TASK_RUNNER_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include "base/single_thread_task_runner.h"
#include "base/time/simple_test_tick_clock.h"

namespace media {
namespace cast {
namespace test {

class FakeSingleThreadTaskRunner : public base::SingleThreadTaskRunner {
 public:
  explicit FakeSingleThreadTaskRunner(base::SimpleTestTickClock* clock);

  // Runs every task due now, including ones those tasks post for now.
  void RunTasks();
  // Moves the clock forward by `delta`, stopping at each due task to run it,
  // so every task sees the clock at its own run time.
  void Sleep(base::TimeDelta delta);
  size_t pending_count() const;
  // Refuses every later post, as a stopped thread's runner does.
  void set_refuse_posts(bool refuse) { refuse_posts_ = refuse; }

  bool PostDelayedTask(const tracked_objects::Location& from_here, const base::Closure& task,
                       base::TimeDelta delay) override;
  bool PostNonNestableDelayedTask(const tracked_objects::Location& from_here,
                                  const base::Closure& task, base::TimeDelta delay) override;
  bool RunsTasksOnCurrentThread() const override { return on_current_thread_; }
  // Pretends that the test's thread is another thread than the runner's.
  void set_on_current_thread(bool on) { on_current_thread_ = on; }

 protected:
  ~FakeSingleThreadTaskRunner() override;

 private:
  // The first due task, taken out; false when none is due by `until`.
  bool TakeDue(base::TimeTicks until, base::TimeTicks* run_time, base::Closure* task);

  base::SimpleTestTickClock* const clock_;
  mutable std::mutex mutex_;
  std::map<std::pair<base::TimeTicks, uint64_t>, base::Closure> tasks_;
  uint64_t next_sequence_ = 0;
  bool refuse_posts_ = false;
  bool on_current_thread_ = true;
};

}  // namespace test
}  // namespace cast
}  // namespace media

#endif  // MEDIA_CAST_TEST_FAKE_SINGLE_THREAD_TASK_RUNNER_H_
