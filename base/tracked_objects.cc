/*
 * Counts where tasks are created and how long they wait and run, per thread and source location.
 * The posting thread tallies a birth in its own record and gets a Births pointer; the running
 * thread times the task with a TaskStopwatch and tallies a death under that pointer in its own
 * record. Insertions into a record's maps and reads from other threads take map_lock_, while the
 * list of records, the pool of retired workers and the counters share ListLock(). Until
 * Initialize() has run, Get() returns null and nothing is tallied.
 */
#include "base/tracked_objects.h"

#include <cstdint>
#include <limits>

#include "base/command_line.h"
#include "base/logging.h"
#include "base/strings/stringprintf.h"
#include "base/threading/thread_local_storage.h"
#include "base/tracking_info.h"

namespace tracked_objects {
namespace {

// Command-line switch that turns the timing of profiled tasks off with the
// value "0"; counts are kept either way.
const char kProfilerTiming[] = "profiler-timing";
const char kProfilerTimingDisabledValue[] = "0";

enum TimingState { kTimingUndecided = 0, kTimingOn = 1, kTimingOff = 2 };

// Read on every post and run, so they are atomics rather than lock-guarded.
std::atomic<int> g_status{ThreadData::UNINITIALIZED};
// Stays undecided until TimingEnabled() finds a command line, then holds the answer so that later
// calls skip the lookup.
std::atomic<int> g_timing_state{kTimingUndecided};
std::atomic<ThreadData::NowFunction*> g_now_function{nullptr};
std::atomic<bool> g_now_function_is_time{false};

// The calling thread's record; its destructor retires worker records.
base::ThreadLocalStorage::StaticSlot g_tls_index = TLS_INITIALIZER;

// Guarded by ListLock().
ThreadData* g_all_thread_data_list_head = nullptr;
// Top of a stack of worker records whose threads have ended, linked through next_retired_worker_.
// These records stay in the main list too.
ThreadData* g_first_retired_worker = nullptr;
// The last number given to a worker record. Numbering starts at 1, since 0 marks the record of a
// named thread.
int g_worker_thread_data_creation_count = 0;
int g_cleanup_count = 0;
// Raised by each activation and each reset, so a record holding another value is known to come
// from an earlier period.
int g_incarnation_counter = 0;

// Created on first use and never destroyed: thread-exit callbacks take it
// after static destructors may have run.
base::Lock& ListLock() {
  static base::Lock* lock = new base::Lock;
  return *lock;
}

int32_t Saturate(int64_t value) {
  if (value > std::numeric_limits<int32_t>::max())
    return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min())
    return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// The sum is formed in 64 bits, so it cannot overflow: 2147483647 + 1 becomes 2147483648 and is
// clamped back to 2147483647.
int32_t SaturatedAdd(int32_t a, int32_t b) {
  return Saturate(static_cast<int64_t>(a) + b);
}

}  // namespace

// ---- Births ----

Births::Births(const Location& location, const ThreadData& current)
    : location_(location), birth_thread_(&current), birth_count_(1) {}

// A separate load and store is enough because only the thread that owns the record counts births;
// a second writer could lose increments. The count stops at the largest int instead of wrapping.
void Births::RecordBirth() {
  const int count = birth_count_.load(std::memory_order_relaxed);
  if (count < std::numeric_limits<int>::max())
    birth_count_.store(count + 1, std::memory_order_relaxed);
}

// ---- DeathData ----

DeathData::DeathData()
    : count_(0),
      sample_probability_count_(0),
      run_duration_sum_(0),
      queue_duration_sum_(0),
      run_duration_max_(0),
      queue_duration_max_(0),
      run_duration_sample_(0),
      queue_duration_sample_(0) {}

DeathData::DeathData(const DeathData& other) { *this = other; }

// Fields are copied one at a time, so a copy made while the owning thread records a death can pair
// a new count with an old sum.
DeathData& DeathData::operator=(const DeathData& other) {
  Store(count_, other.count());
  Store(sample_probability_count_, Load(other.sample_probability_count_));
  Store(run_duration_sum_, other.run_duration_sum());
  Store(queue_duration_sum_, other.queue_duration_sum());
  Store(run_duration_max_, other.run_duration_max());
  Store(queue_duration_max_, other.queue_duration_max());
  Store(run_duration_sample_, other.run_duration_sample());
  Store(queue_duration_sample_, other.queue_duration_sample());
  return *this;
}

void DeathData::RecordDeath(int32_t queue_duration, int32_t run_duration,
                            uint32_t random_number) {
  Store(count_, SaturatedAdd(Load(count_), 1));
  // At its limit the count stays put instead of turning negative, which keeps the divisor used
  // below above zero.
  const int32_t sample_probability_count =
      SaturatedAdd(Load(sample_probability_count_), 1);
  Store(sample_probability_count_, sample_probability_count);

  Store(queue_duration_sum_,
        SaturatedAdd(Load(queue_duration_sum_), queue_duration));
  Store(run_duration_sum_, SaturatedAdd(Load(run_duration_sum_), run_duration));

  // The maxima start at 0, so a negative duration does not change them.
  if (Load(queue_duration_max_) < queue_duration)
    Store(queue_duration_max_, queue_duration);
  if (Load(run_duration_max_) < run_duration)
    Store(run_duration_max_, run_duration);

  // Reservoir sampling of one run: the n-th run replaces the sample with
  // probability 1/n.
  CHECK_GT(sample_probability_count, 0);
  // The first run is taken whatever the number is, as n % 1 is 0; the third replaces the sample
  // only when the number divides by 3. Both durations are stored together so that the sample
  // describes a single run.
  if (random_number % static_cast<uint32_t>(sample_probability_count) == 0) {
    Store(queue_duration_sample_, queue_duration);
    Store(run_duration_sample_, run_duration);
  }
}

// ---- TaskStopwatch ----

TaskStopwatch::TaskStopwatch()
    : wallclock_duration_ms_(0),
      current_thread_data_(nullptr),
      excluded_duration_ms_(0),
      parent_(nullptr) {}

TaskStopwatch::~TaskStopwatch() = default;

// Makes this the thread's innermost stopwatch and remembers the previous one as its parent. Starts
// and stops must nest like a stack on one thread, because Stop() puts the parent back without
// looking at which stopwatch is current.
void TaskStopwatch::Start() {
  start_time_ = ThreadData::Now();
  current_thread_data_ = ThreadData::Get();
  if (!current_thread_data_) return;
  parent_ = current_thread_data_->current_stopwatch_;
  current_thread_data_->current_stopwatch_ = this;
}

void TaskStopwatch::Stop() {
  const TrackedTime end_time = ThreadData::Now();
  // With timing off both times are null and the duration stays 0.
  if (!start_time_.is_null() && !end_time.is_null())
    wallclock_duration_ms_ = (end_time - start_time_).InMilliseconds();
  if (!current_thread_data_) return;
  current_thread_data_->current_stopwatch_ = parent_;
  if (!parent_) return;
  // The parent is charged with the whole wall time of this task, including anything nested in it,
  // so deeper tasks need not be passed further up.
  parent_->excluded_duration_ms_ =
      SaturatedAdd(parent_->excluded_duration_ms_, wallclock_duration_ms_);
  parent_ = nullptr;
}

// A task that took 100 ms with a nested one of 30 ms gives 70. A third task inside the nested one
// is already part of those 30 and is not subtracted twice.
int32_t TaskStopwatch::RunDurationExcludingSub() const {
  return Saturate(static_cast<int64_t>(wallclock_duration_ms_) -
                  excluded_duration_ms_);
}

// ---- ThreadData ----

ThreadData::ThreadData(const std::string& suggested_name)
    : next_(nullptr),
      next_retired_worker_(nullptr),
      thread_name_(suggested_name),
      worker_thread_number_(0),
      random_number_(0),
      incarnation_count_for_pool_(-1),
      current_stopwatch_(nullptr) {
  PushToHeadOfList();
}

ThreadData::ThreadData(int thread_number)
    : next_(nullptr),
      next_retired_worker_(nullptr),
      thread_name_(base::StringPrintf("WorkerThread-%d", thread_number)),
      worker_thread_number_(thread_number),
      random_number_(0),
      incarnation_count_for_pool_(-1),
      current_stopwatch_(nullptr) {
  // With 0 the record would pass for a named thread's in OnThreadTerminationCleanup() and would
  // not be reused.
  CHECK_GT(thread_number, 0);
  PushToHeadOfList();
}

ThreadData::~ThreadData() {
  // Death maps of other records use these pointers as keys, so deleting one record alone would
  // leave dangling keys elsewhere. ResetForTesting() takes down the whole list.
  for (auto& entry : birth_map_) delete entry.second;
}

void ThreadData::PushToHeadOfList() {
  // Seed the sampling stir from something that differs between records.
  random_number_ =
      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this) / sizeof(*this));
  random_number_ ^= Now().ToMilliseconds();

  base::AutoLock lock(ListLock());
  // Read under the same lock as the insertion, so a reset cannot fall between the two and leave a
  // listed record with an old number.
  incarnation_count_for_pool_ = g_incarnation_counter;
  next_ = g_all_thread_data_list_head;
  g_all_thread_data_list_head = this;
}

void ThreadData::Initialize() {
  if (g_status.load(std::memory_order_acquire) == PROFILING_ACTIVE) return;
  base::AutoLock lock(ListLock());
  // Tested again under the lock because another thread may have activated profiling in the
  // meantime; a second pass would raise the incarnation and shut existing records out of the pool.
  if (g_status.load(std::memory_order_relaxed) == PROFILING_ACTIVE) return;
  // The slot outlives a reset, so a later activation finds it ready and must not set it up again.
  if (!g_tls_index.initialized())
    g_tls_index.Initialize(&ThreadData::OnThreadTermination);
  ++g_incarnation_counter;
  // Stored last and with release, so a thread that sees the active status with an acquire load
  // also sees the initialised slot.
  g_status.store(PROFILING_ACTIVE, std::memory_order_release);
}

void ThreadData::InitializeThreadContext(const std::string& suggested_name) {
  Initialize();
  if (g_tls_index.Get()) return;  // the first name stays
  g_tls_index.Set(new ThreadData(suggested_name));
}

ThreadData* ThreadData::Get() {
  if (status() == UNINITIALIZED || !g_tls_index.initialized()) return nullptr;
  if (auto* registered = static_cast<ThreadData*>(g_tls_index.Get()))
    return registered;

  // A thread that never named itself: reuse a retired worker record.
  ThreadData* worker = nullptr;
  // Used only if the pool is empty; a reused record keeps the number it was created with.
  int worker_thread_number = 0;
  {
    base::AutoLock lock(ListLock());
    if (g_first_retired_worker) {
      worker = g_first_retired_worker;
      g_first_retired_worker = worker->next_retired_worker_;
      worker->next_retired_worker_ = nullptr;
    } else {
      worker_thread_number = ++g_worker_thread_data_creation_count;
    }
  }
  // Created after the lock is released, because the constructor takes ListLock() itself and
  // base::Lock is not recursive.
  if (!worker) worker = new ThreadData(worker_thread_number);
  // A reused record keeps its name and tallies, so one WorkerThread-N can add up the work of
  // several threads that lived one after another.
  g_tls_index.Set(worker);
  return worker;
}

void ThreadData::OnThreadTermination(void* thread_data) {
  if (!thread_data) return;
  static_cast<ThreadData*>(thread_data)->OnThreadTerminationCleanup();
}

void ThreadData::OnThreadTerminationCleanup() {
  base::AutoLock lock(ListLock());
  // A record from before a reset belongs to no pool.
  if (incarnation_count_for_pool_ != g_incarnation_counter) return;
  ++g_cleanup_count;
  // Named threads keep their records in the list; a worker record waits in
  // the pool for the next unnamed thread.
  if (!worker_thread_number_) return;
  // The last record retired is the first one reused.
  next_retired_worker_ = g_first_retired_worker;
  g_first_retired_worker = this;
}

// A null result means the task is not tracked; TallyRunOnNamedThreadIfTracking() skips a task
// whose birth tally is null.
Births* ThreadData::TallyABirthIfActive(const Location& location) {
  if (status() != PROFILING_ACTIVE) return nullptr;
  ThreadData* current_thread_data = Get();
  if (!current_thread_data) return nullptr;
  return current_thread_data->TallyABirth(location);
}

Births* ThreadData::TallyABirth(const Location& location) {
  const LocationKey key{location.file_name(), location.line_number()};
  // Only this thread changes the map, so looking up needs no lock.
  auto it = birth_map_.find(key);
  if (it != birth_map_.end()) {
    it->second->RecordBirth();
    return it->second;
  }
  // The constructor sets the count to 1, so the first birth needs no RecordBirth(). The lock below
  // covers only the insertion, which readers on other threads must not overlap.
  Births* child = new Births(location, *this);
  base::AutoLock lock(map_lock_);
  birth_map_[key] = child;
  return child;
}

// Call this after stopwatch.Stop(): until then the wall time is still 0 and the run duration would
// be wrong.
void ThreadData::TallyRunOnNamedThreadIfTracking(
    const base::TrackingInfo& completed_task, const TaskStopwatch& stopwatch) {
  const Births* births = completed_task.birth_tally;
  if (!births) return;
  ThreadData* current_thread_data = stopwatch.GetThreadData();
  if (!current_thread_data) return;

  // A delayed task waits from the moment it was due, not from its posting.
  int32_t queue_duration = 0;
  // For a task due at 150 ms that starts at 170 ms the queue duration is 20 ms. A null start time,
  // as with timing off, leaves it at 0.
  const TrackedTime start_of_run = stopwatch.StartTime();
  if (!start_of_run.is_null()) {
    const TrackedTime effective_post_time(completed_task.EffectiveTimePosted());
    queue_duration = (start_of_run - effective_post_time).InMilliseconds();
  }
  current_thread_data->TallyADeath(*births, queue_duration, stopwatch);
}

void ThreadData::TallyADeath(const Births& births, int32_t queue_duration,
                             const TaskStopwatch& stopwatch) {
  const int32_t run_duration = stopwatch.RunDurationExcludingSub();

  // Stir the sampling value with this run; all modulo 2^32.
  random_number_ += static_cast<uint32_t>(queue_duration) +
                    static_cast<uint32_t>(run_duration) + 0x7FFFFFFFu;
  // Dividing by the object size drops low address bits that alignment makes alike, so different
  // births stir the value differently.
  random_number_ ^= static_cast<uint32_t>(
      reinterpret_cast<uintptr_t>(&births) / sizeof(Births));

  // A clock that counts only time on a thread says nothing about waiting.
  if (g_now_function.load(std::memory_order_acquire) &&
      !g_now_function_is_time.load(std::memory_order_relaxed))
    queue_duration = 0;

  DeathData* death_data;
  auto it = death_map_.find(&births);
  if (it != death_map_.end()) {
    death_data = &it->second;
  } else {
    base::AutoLock lock(map_lock_);
    // Inserts a zeroed entry. Nodes of a std::map do not move, so the pointer stays valid after
    // the lock is released and when more entries are added.
    death_data = &death_map_[&births];
  }
  // Runs without map_lock_, which guards the shape of the map and not the figures inside an entry.
  death_data->RecordDeath(queue_duration, run_duration, random_number_);
}

bool ThreadData::TimingEnabled() {
  const int state = g_timing_state.load(std::memory_order_relaxed);
  if (state != kTimingUndecided) return state == kTimingOn;
  // Before the command line exists timing counts as on, undecided.
  if (!base::CommandLine::InitializedForCurrentProcess()) return true;
  // Any value other than "0", or no switch at all, leaves timing on.
  const bool on =
      base::CommandLine::ForCurrentProcess()->GetSwitchValueASCII(
          kProfilerTiming) != kProfilerTimingDisabledValue;
  g_timing_state.store(on ? kTimingOn : kTimingOff, std::memory_order_relaxed);
  return on;
}

base::TimeTicks ThreadData::NowTicks() {
  // An alternate source is used whatever the status and the switch say. It counts in milliseconds,
  // so a reading of 5 becomes 5000 microseconds.
  if (NowFunction* now = g_now_function.load(std::memory_order_acquire)) {
    return base::TimeTicks::FromInternalValue(
        static_cast<int64_t>(now()) *
        base::TimeDelta::kMicrosecondsPerMillisecond);
  }
  if (status() == PROFILING_ACTIVE && TimingEnabled())
    return base::TimeTicks::Now();
  // A null time tells the stopwatch and the queue calculation to leave their durations at 0.
  return base::TimeTicks();
}

TrackedTime ThreadData::Now() { return TrackedTime(NowTicks()); }

ThreadData::Status ThreadData::status() {
  return static_cast<Status>(g_status.load(std::memory_order_acquire));
}

// Passing null for now brings back the default clock.
void ThreadData::SetAlternateTimeSource(NowFunction* now, TimeSourceType type) {
  g_now_function_is_time.store(type == TIME_SOURCE_TYPE_WALL_TIME,
                               std::memory_order_relaxed);
  // Stored after the type and with release, so a thread that loads this function with acquire also
  // sees the type that belongs to it.
  g_now_function.store(now, std::memory_order_release);
}

void ThreadData::ResetForTesting() {
  ThreadData* head;
  {
    base::AutoLock lock(ListLock());
    // The whole list is detached under the lock, so the records can be deleted after it is
    // released.
    head = g_all_thread_data_list_head;
    g_all_thread_data_list_head = nullptr;
    g_first_retired_worker = nullptr;
    g_worker_thread_data_creation_count = 0;
    g_cleanup_count = 0;
    // Records still held by live threads now belong to no pool.
    ++g_incarnation_counter;
    g_status.store(UNINITIALIZED, std::memory_order_release);
    g_timing_state.store(kTimingUndecided, std::memory_order_relaxed);
  }
  // Clears the calling thread's slot before its record is deleted, so that its next Get() after
  // activation obtains another record.
  if (g_tls_index.initialized()) g_tls_index.Set(nullptr);
  while (head) {
    ThreadData* next = head->next_;
    delete head;
    head = next;
  }
}

// The copied map still has Births pointers as keys, and these belong to the records; use it before
// a reset deletes them.
std::map<const Births*, DeathData> ThreadData::SnapshotDeaths() const {
  base::AutoLock lock(map_lock_);
  return death_map_;
}

// Covers births on this record's thread alone and gives 0 for a location it has not seen.
int ThreadData::BirthCountForTesting(const Location& location) const {
  base::AutoLock lock(map_lock_);
  auto it = birth_map_.find(LocationKey{location.file_name(),
                                        location.line_number()});
  return it == birth_map_.end() ? 0 : it->second->birth_count();
}

ThreadData::NowFunction* GetAlternateTimeSource() {
  return g_now_function.load(std::memory_order_acquire);
}

}  // namespace tracked_objects
