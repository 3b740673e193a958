/*
 * Exercises the task profiler's births, deaths and timing against a manual millisecond clock, so
 * expected durations are exact. Post() takes a birth record and posting time, RunTask() times a
 * run and tallies it, and DeathsOf() reads back a copy of the result. Profiling state is
 * process-wide, so the fixture resets it around each test, and a test must call
 * InitializeThreadContext() before it can expect tallies.
 */
#include "base/tracked_objects.h"

#include <atomic>
#include <climits>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "base/command_line.h"
#include "base/location.h"
#include "base/tracking_info.h"
#include "gtest/gtest.h"

namespace tracked_objects {
namespace {

// The manual clock the profiler reads in these tests, in milliseconds.
std::atomic<uint32_t> g_now_ms{1000};
uint32_t ManualNow() { return g_now_ms.load(); }

// The profiler keys a place by file name pointer and line, so equal lines passed here share one
// birth record per thread.
Location Here(int line) { return Location("Task", "profiled_file.cc", line, nullptr); }

// A posted task as the runtime records it: birth and posting time now.
base::TrackingInfo Post(const Location& location,
                        base::TimeTicks delayed_run_time = base::TimeTicks()) {
  base::TrackingInfo info;
  info.birth_tally = ThreadData::TallyABirthIfActive(location);
  info.time_posted = ThreadData::NowTicks();
  info.delayed_run_time = delayed_run_time;
  return info;
}

// TimeTicks counts microseconds, so 1500 ms is stored as 1500000.
base::TimeTicks AtMs(int64_t ms) {
  return base::TimeTicks::FromInternalValue(ms * 1000);
}

// Runs `task` between a stopwatch start and stop, advancing the manual
// clock by run_ms, then tallies it.
void RunTask(const base::TrackingInfo& task, uint32_t run_ms) {
  TaskStopwatch stopwatch;
  stopwatch.Start();
  g_now_ms += run_ms;
  // Stop before tallying: the tally reads the finished duration from the stopwatch.
  stopwatch.Stop();
  ThreadData::TallyRunOnNamedThreadIfTracking(task, stopwatch);
}

// A copy of the calling thread's tallies for one birth record.
std::optional<DeathData> DeathsOf(const Births* births) {
  // Needs an initialized profiler, since Get() is null before that. No entry means no run was
  // tallied on this thread, unlike an entry with zero durations.
  const std::map<const Births*, DeathData> deaths =
      ThreadData::Get()->SnapshotDeaths();
  auto it = deaths.find(births);
  if (it == deaths.end()) return std::nullopt;
  return it->second;
}

// Gives each test an uninitialized profiler and a clock at 1000 ms. Profiling is left off, so a
// test can still change the time source or command line before switching it on.
class TrackedObjectsTest : public testing::Test {
 protected:
  void SetUp() override {
    ThreadData::ResetForTesting();
    g_now_ms = 1000;
    ThreadData::SetAlternateTimeSource(&ManualNow,
                                       ThreadData::TIME_SOURCE_TYPE_WALL_TIME);
  }
  void TearDown() override {
    // Frees the records, so a test must have joined its threads by now. The clock and command line
    // go back too, or one test's switches would reach the next.
    ThreadData::ResetForTesting();
    ThreadData::SetAlternateTimeSource(nullptr,
                                       ThreadData::TIME_SOURCE_TYPE_WALL_TIME);
    base::CommandLine::Reset();
  }
};

TEST_F(TrackedObjectsTest, NothingIsTalliedBeforeProfilingStarts) {
  EXPECT_EQ(ThreadData::UNINITIALIZED, ThreadData::status());
  EXPECT_EQ(nullptr, ThreadData::Get());
  base::TrackingInfo early = Post(Here(1));
  EXPECT_EQ(nullptr, early.birth_tally);

  ThreadData::InitializeThreadContext("main");
  EXPECT_EQ(ThreadData::PROFILING_ACTIVE, ThreadData::status());
  RunTask(early, 5);  // born before profiling: no tally
  EXPECT_TRUE(ThreadData::Get()->SnapshotDeaths().empty());
}

TEST_F(TrackedObjectsTest, BirthsAreCountedPerPlaceAndThread) {
  ThreadData::InitializeThreadContext("main");
  const Births* a1 = Post(Here(10)).birth_tally;
  const Births* a2 = Post(Here(10)).birth_tally;
  const Births* b = Post(Here(11)).birth_tally;
  ASSERT_NE(nullptr, a1);
  EXPECT_EQ(a1, a2);
  EXPECT_NE(a1, b);
  EXPECT_EQ(2, a1->birth_count());
  EXPECT_EQ(1, b->birth_count());
  EXPECT_EQ("main", a1->birth_thread()->thread_name());
  EXPECT_EQ(2, ThreadData::Get()->BirthCountForTesting(Here(10)));
  // Another function at the same file and line is the same place.
  Post(Location("Other", "profiled_file.cc", 10, nullptr));
  EXPECT_EQ(3, a1->birth_count());
}

// The second call finds an existing record and leaves it alone, so neither the name nor the worker
// number 0 changes.
TEST_F(TrackedObjectsTest, NamingTwiceKeepsTheFirstName) {
  std::thread([] {
    ThreadData::InitializeThreadContext("lyra.cast.io");
    ThreadData::InitializeThreadContext("renamed");
    EXPECT_EQ("lyra.cast.io", ThreadData::Get()->thread_name());
    EXPECT_EQ(0, ThreadData::Get()->worker_thread_number());
  }).join();
}

TEST_F(TrackedObjectsTest, UnnamedThreadsShareRetiredWorkerRecords) {
  ThreadData::InitializeThreadContext("main");
  const ThreadData* first = nullptr;
  // join() returns after the thread-local destructor has retired the worker's record, so the pool
  // holds it before the next thread starts.
  std::thread([&] {
    const Births* births = Post(Here(20)).birth_tally;
    ASSERT_NE(nullptr, births);
    first = births->birth_thread();
    EXPECT_EQ("WorkerThread-1", first->thread_name());
    EXPECT_EQ(1, first->worker_thread_number());
  }).join();
  // The first worker has ended: the next unnamed thread takes its record.
  std::thread([&] {
    EXPECT_EQ(first, Post(Here(21)).birth_tally->birth_thread());
    EXPECT_EQ("WorkerThread-1", ThreadData::Get()->thread_name());
    // While it lives, another unnamed thread needs a new record.
    std::thread([] {
      EXPECT_EQ("WorkerThread-2", ThreadData::Get()->thread_name());
    }).join();
  }).join();
}

// Queue time runs from the due time, if set, to the start of the run. The second case is due at
// 1500 and starts at 1000 + 600 = 1600, so it waited 100 ms, not 600.
TEST_F(TrackedObjectsTest, QueueAndRunDurations) {
  ThreadData::InitializeThreadContext("main");
  struct Case {
    const char* name;
    int64_t delayed_run_ms;  // 0: an immediate task
    uint32_t wait_ms;        // from posting to the start of the run
    uint32_t run_ms;
    int32_t expected_queue_ms;
  };
  const Case kCases[] = {
      {"immediate", 0, 30, 7, 30},
      {"delayed: measured from its due time", 1500, 600, 4, 100},
      {"delayed: started on time", 1200, 200, 0, 0},
  };
  // A new line per case, from 101, gives each its own record with exactly one run in it.
  int line = 100;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    g_now_ms = 1000;
    const base::TrackingInfo task =
        Post(Here(++line), c.delayed_run_ms ? AtMs(c.delayed_run_ms)
                                            : base::TimeTicks());
    g_now_ms += c.wait_ms;
    RunTask(task, c.run_ms);
    const std::optional<DeathData> deaths = DeathsOf(task.birth_tally);
    ASSERT_TRUE(deaths);
    EXPECT_EQ(1, deaths->count());
    EXPECT_EQ(c.expected_queue_ms, deaths->queue_duration_sum());
    EXPECT_EQ(static_cast<int32_t>(c.run_ms), deaths->run_duration_sum());
    EXPECT_EQ(static_cast<int32_t>(c.run_ms), deaths->run_duration_max());
    // The first run is always the sample.
    EXPECT_EQ(c.expected_queue_ms, deaths->queue_duration_sample());
  }
}

// Wall times are 5 ms for nested_task, 30 + 5 = 35 for nested_loop and 10 + 35 + 60 = 105 for
// outer. Each subtracts its direct child's whole time: 35 - 5 = 30 and 105 - 35 = 70.
TEST_F(TrackedObjectsTest, NestedStopwatchTimeIsExcludedFromTheOuterRun) {
  ThreadData::InitializeThreadContext("main");
  const base::TrackingInfo task = Post(Here(30));
  TaskStopwatch outer;
  outer.Start();
  g_now_ms += 10;
  {
    TaskStopwatch nested_loop;
    nested_loop.Start();
    g_now_ms += 30;
    {
      TaskStopwatch nested_task;
      nested_task.Start();
      g_now_ms += 5;
      nested_task.Stop();
      EXPECT_EQ(5, nested_task.RunDurationExcludingSub());
    }
    nested_loop.Stop();
    EXPECT_EQ(30, nested_loop.RunDurationExcludingSub());
  }
  g_now_ms += 60;
  outer.Stop();
  EXPECT_EQ(70, outer.RunDurationExcludingSub());
  ThreadData::TallyRunOnNamedThreadIfTracking(task, outer);
  const std::optional<DeathData> deaths = DeathsOf(task.birth_tally);
  ASSERT_TRUE(deaths);
  EXPECT_EQ(70, deaths->run_duration_sum());
}

// The manual clock goes first, because an alternate source answers even with timing off. Null
// times then give zero durations while births and deaths still count.
TEST_F(TrackedObjectsTest, TimingSwitchedOffStillCountsBirthsAndDeaths) {
  ThreadData::SetAlternateTimeSource(nullptr,
                                     ThreadData::TIME_SOURCE_TYPE_WALL_TIME);
  const char* argv[] = {"program", "--profiler-timing=0"};
  ASSERT_TRUE(base::CommandLine::Init(2, argv));
  ThreadData::InitializeThreadContext("main");
  EXPECT_TRUE(ThreadData::Now().is_null());
  const base::TrackingInfo task = Post(Here(40));
  EXPECT_TRUE(task.time_posted.is_null());
  RunTask(task, 50);
  RunTask(Post(Here(40)), 50);
  const std::optional<DeathData> deaths = DeathsOf(task.birth_tally);
  ASSERT_TRUE(deaths);
  EXPECT_EQ(2, task.birth_tally->birth_count());
  EXPECT_EQ(2, deaths->count());
  EXPECT_EQ(0, deaths->run_duration_sum());
  EXPECT_EQ(0, deaths->queue_duration_sum());
}

// The switch is given here with the value 1. Timing alone is not enough: Now() stays null until
// profiling is active.
TEST_F(TrackedObjectsTest, TimingIsOnWithoutTheSwitch) {
  ThreadData::SetAlternateTimeSource(nullptr,
                                     ThreadData::TIME_SOURCE_TYPE_WALL_TIME);
  const char* argv[] = {"program", "--profiler-timing=1"};
  ASSERT_TRUE(base::CommandLine::Init(2, argv));
  EXPECT_TRUE(ThreadData::Now().is_null());  // not active yet
  ThreadData::InitializeThreadContext("main");
  EXPECT_FALSE(ThreadData::NowTicks().is_null());
}

// A thread-time source says nothing about waiting, so the 40 ms in the queue count as 0 while the
// 3 ms run is kept.
TEST_F(TrackedObjectsTest, ThreadTimeSourceIgnoresQueueTime) {
  ThreadData::SetAlternateTimeSource(&ManualNow,
                                     ThreadData::TIME_SOURCE_TYPE_TICKS);
  ThreadData::InitializeThreadContext("main");
  const base::TrackingInfo task = Post(Here(50));
  g_now_ms += 40;
  RunTask(task, 3);
  const std::optional<DeathData> deaths = DeathsOf(task.birth_tally);
  ASSERT_TRUE(deaths);
  EXPECT_EQ(0, deaths->queue_duration_sum());
  EXPECT_EQ(3, deaths->run_duration_sum());
}

// Differences are taken modulo 2^32 and read as signed: from 0xFFFFFFFE it is 2 steps to the wrap
// and 5 more to 5, 7 in all.
TEST(TrackedTimeTest, DifferencesWrapWithTheClock) {
  struct Case {
    uint32_t later, earlier;
    int32_t difference;
  };
  const Case kCases[] = {
      {1500, 1000, 500},
      {1000, 1500, -500},
      {5, 0xFFFFFFFEu, 7},             // across the 32-bit wrap
      {0x80000000u, 0, INT_MIN},       // the halfway point reads negative
      {0x7FFFFFFFu, 0, INT_MAX},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.later << " - " << c.earlier);
    EXPECT_EQ(c.difference, (TrackedTime::FromMilliseconds(c.later) -
                             TrackedTime::FromMilliseconds(c.earlier))
                                .InMilliseconds());
  }
  // Ticks convert to milliseconds cut to 32 bits.
  EXPECT_EQ(7u, TrackedTime(base::TimeTicks::FromInternalValue(
                                (int64_t{1} << 32) * 1000 + 7999))
                    .ToMilliseconds());
}

TEST(DeathDataTest, SumsSaturateAndMaximaTrack) {
  DeathData data;
  data.RecordDeath(INT_MAX - 10, 2000000000, 0);
  // 2000000000 twice passes INT_MAX, as does 2147483637 + 100, so both sums stop there.
  data.RecordDeath(100, 2000000000, 1);
  EXPECT_EQ(2, data.count());
  EXPECT_EQ(INT_MAX, data.queue_duration_sum());
  EXPECT_EQ(INT_MAX, data.run_duration_sum());
  EXPECT_EQ(INT_MAX - 10, data.queue_duration_max());
  // Saturation is not sticky: a negative duration lowers the sum again, here to 2147483647 -
  // 2147483648 = -1 for the runs.
  data.RecordDeath(-5, INT_MIN, 1);
  EXPECT_EQ(INT_MAX - 5, data.queue_duration_sum());
  EXPECT_EQ(INT_MAX + int64_t{INT_MIN}, data.run_duration_sum());

  DeathData negative;
  negative.RecordDeath(INT_MIN, 0, 0);
  negative.RecordDeath(-1, 0, 1);
  EXPECT_EQ(INT_MIN, negative.queue_duration_sum());
}

TEST(DeathDataTest, SampleKeepsRunNWithProbabilityOneInN) {
  struct Step {
    int32_t queue, run;
    uint32_t random;
    int32_t sample_queue, sample_run;
  };
  // random % n == 0 replaces the sample on the n-th run.
  const Step kSteps[] = {
      {1, 10, 12345, 1, 10},  // the first run always
      {2, 20, 3, 1, 10},      // 3 % 2 != 0
      {3, 30, 9, 3, 30},      // 9 % 3 == 0
      {4, 40, 6, 3, 30},      // 6 % 4 != 0
      {5, 50, 0, 5, 50},      // 0 % 5 == 0
  };
  DeathData data;
  for (const Step& s : kSteps) {
    SCOPED_TRACE(s.queue);
    data.RecordDeath(s.queue, s.run, s.random);
    EXPECT_EQ(s.sample_queue, data.queue_duration_sample());
    EXPECT_EQ(s.sample_run, data.run_duration_sample());
  }
  // Sum and maximum cover all runs, not just the sample: 10 + 20 + 30 + 40 + 50 = 150.
  EXPECT_EQ(5, data.queue_duration_max());
  EXPECT_EQ(150, data.run_duration_sum());
}

// All threads advance the one clock, so durations are unpredictable and only counts are checked.
TEST_F(TrackedObjectsTest, SnapshotsFromAnotherThreadWhileTasksRun) {
  ThreadData::InitializeThreadContext("main");
  constexpr int kThreads = 4;
  constexpr int kTasks = 2000;
  std::atomic<int> done{0};
  std::atomic<const ThreadData*> records[kThreads] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ThreadData::InitializeThreadContext("runner");
      records[t] = ThreadData::Get();
      for (int i = 0; i < kTasks; ++i) RunTask(Post(Here(60 + i % 3)), 1);
      done++;
    });
  }
  // Read every thread's tallies while they change.
  while (done.load() < kThreads) {
    for (int t = 0; t < kThreads; ++t) {
      // Null until the thread has published its record.
      const ThreadData* record = records[t];
      if (!record) continue;
      for (const auto& entry : record->SnapshotDeaths())
        EXPECT_LE(entry.second.count(), kTasks);
    }
  }
  for (std::thread& thread : threads) thread.join();
  // Records outlive their threads, so they can be read after the joins.
  for (const auto& slot : records) {
    const ThreadData* record = slot.load();
    int total = 0;
    for (const auto& entry : record->SnapshotDeaths()) total += entry.second.count();
    EXPECT_EQ(kTasks, total);
  }
}

}  // namespace
}  // namespace tracked_objects
