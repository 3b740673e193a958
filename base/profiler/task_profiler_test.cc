/*
 * Calls the task profiler's hooks by hand, in the order a task runtime would, and reads the
 * tallied deaths back from ThreadData. Time comes from a manual clock that moves only when a test
 * advances it, so durations can be checked exactly.
 */
#include "base/profiler/task_profiler.h"

#include <atomic>

#include "base/location.h"
#include "base/tracked_objects.h"
#include "base/tracking_info.h"
#include "gtest/gtest.h"

namespace tracked_objects {
namespace {

// Starts above zero because a zero time stamp reads as null, meaning that timing is off.
std::atomic<uint32_t> g_now_ms{1000};
uint32_t ManualNow() { return g_now_ms.load(); }

class TaskProfilerTest : public testing::Test {
 protected:
  void SetUp() override {
    ThreadData::ResetForTesting();
    g_now_ms = 1000;
    ThreadData::SetAlternateTimeSource(&ManualNow,
                                       ThreadData::TIME_SOURCE_TYPE_WALL_TIME);
  }
  void TearDown() override {
    ThreadData::ResetForTesting();
    ThreadData::SetAlternateTimeSource(nullptr,
                                       ThreadData::TIME_SOURCE_TYPE_WALL_TIME);
  }

  // Does what posting a task does: records the birth, then stamps the time from which queueing is
  // measured.
  base::TrackingInfo Post(int line) {
    base::TrackingInfo info;
    info.birth_tally =
        hooks_->TallyABirthIfActive(Location("F", "file.cc", line, nullptr));
    info.time_posted = hooks_->Now();
    return info;
  }

  // The result points into deaths_, which the next call replaces, so finish with one result before
  // asking for another. Null means no run was tallied for that birth.
  const DeathData* DeathsOf(const base::TrackingInfo& task) {
    deaths_ = ThreadData::Get()->SnapshotDeaths();
    auto it = deaths_.find(task.birth_tally);
    return it == deaths_.end() ? nullptr : &it->second;
  }

  TaskProfilerHooks* hooks_ = TaskProfiler::GetInstance();
  std::map<const Births*, DeathData> deaths_;
};

TEST_F(TaskProfilerTest, NamingAThreadSwitchesProfilingOn) {
  EXPECT_EQ(nullptr, Post(1).birth_tally);
  EXPECT_FALSE(hooks_->Now().is_null());  // the manual clock answers
  hooks_->InitializeThreadContext("lyra.cast.audio");
  EXPECT_EQ(ThreadData::PROFILING_ACTIVE, ThreadData::status());
  EXPECT_NE(nullptr, Post(1).birth_tally);
  EXPECT_EQ("lyra.cast.audio", ThreadData::Get()->thread_name());
}

TEST_F(TaskProfilerTest, TaskInsideNestedLoopIsChargedSeparately) {
  hooks_->InitializeThreadContext("lyra.cast.io");
  const base::TrackingInfo outer = Post(1);
  const base::TrackingInfo inner = Post(2);
  g_now_ms += 5;  // both wait 5 ms before the outer one starts

  hooks_->TaskWillRun(outer);
  g_now_ms += 10;
  hooks_->RunLoopWillRun();
  g_now_ms += 3;
  hooks_->TaskWillRun(inner);
  g_now_ms += 20;
  hooks_->TaskDidRun(inner);
  hooks_->RunLoopDidRun();
  g_now_ms += 1;
  hooks_->TaskDidRun(outer);

  const DeathData* outer_deaths = DeathsOf(outer);
  ASSERT_NE(nullptr, outer_deaths);
  // The outer task spans 10 + 3 + 20 + 1 = 34 ms, and the nested loop's 3 + 20 = 23 ms are
  // excluded, leaving 11.
  EXPECT_EQ(11, outer_deaths->run_duration_sum());
  EXPECT_EQ(5, outer_deaths->queue_duration_sum());
  const DeathData* inner_deaths = DeathsOf(inner);
  ASSERT_NE(nullptr, inner_deaths);
  EXPECT_EQ(20, inner_deaths->run_duration_sum());
  // The inner task was posted at 1000 and started at 1018, after 5 + 10 + 3 ms.
  EXPECT_EQ(18, inner_deaths->queue_duration_sum());
}

TEST_F(TaskProfilerTest, UnbalancedEndsAreIgnored) {
  hooks_->InitializeThreadContext("main");
  const base::TrackingInfo task = Post(1);
  // No stopwatch is running on this thread, so both end hooks return before tallying or popping
  // anything.
  hooks_->TaskDidRun(task);  // started before the hooks were in place
  hooks_->RunLoopDidRun();
  EXPECT_EQ(nullptr, DeathsOf(task));
}

}  // namespace
}  // namespace tracked_objects
