#ifndef BASE_TRACKED_OBJECTS_H_
#define BASE_TRACKED_OBJECTS_H_

// Task profiling: per-thread tallies of tasks posted ("births", per posting
// place on the posting thread) and of tasks run ("deaths", on the running
// thread, with the time each waited in its queue and the time it ran).
// Tallies live in memory only and are never freed: a birth record is shared
// by every task posted from its place, and thread records outlive their
// threads (worker records are reused by later unnamed threads).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

#include "base/location.h"
#include "base/profiler/tracked_time.h"
#include "base/synchronization/lock.h"

namespace base {
struct TrackingInfo;
}  // namespace base

namespace tracked_objects {

class ThreadData;

// The tasks posted from one place on one thread.
class Births {
 public:
  Births(const Location& location, const ThreadData& current);

  const Location& location() const { return location_; }
  const ThreadData* birth_thread() const { return birth_thread_; }
  int birth_count() const {
    return birth_count_.load(std::memory_order_relaxed);
  }

  // Counts one more post; stops at the largest int rather than wrapping.
  void RecordBirth();

 private:
  const Location location_;
  const ThreadData* const birth_thread_;
  // Written only by the posting thread; atomic so that a snapshot taken on
  // another thread reads it without a race.
  std::atomic<int> birth_count_;
};

// The runs of one birth record's tasks on one thread. Every count and sum
// stops at the int32 limits instead of overflowing, so a long-lived busy
// thread keeps a saturated, never a negative, tally.
class DeathData {
 public:
  DeathData();
  DeathData(const DeathData& other);
  DeathData& operator=(const DeathData& other);

  // Tallies one run. random_number picks which run's durations are kept as
  // the sample: each run is kept with probability 1 / runs so far.
  void RecordDeath(int32_t queue_duration, int32_t run_duration,
                   uint32_t random_number);

  int32_t count() const { return Load(count_); }
  int32_t run_duration_sum() const { return Load(run_duration_sum_); }
  int32_t queue_duration_sum() const { return Load(queue_duration_sum_); }
  int32_t run_duration_max() const { return Load(run_duration_max_); }
  int32_t queue_duration_max() const { return Load(queue_duration_max_); }
  int32_t run_duration_sample() const { return Load(run_duration_sample_); }
  int32_t queue_duration_sample() const {
    return Load(queue_duration_sample_);
  }

 private:
  // Only the running thread writes the fields; they are atomics (relaxed,
  // so no fences on the task path) so that a snapshot on another thread
  // reads them without a race.
  typedef std::atomic<int32_t> Field;
  static int32_t Load(const Field& field) {
    return field.load(std::memory_order_relaxed);
  }
  static void Store(Field& field, int32_t value) {
    field.store(value, std::memory_order_relaxed);
  }

  Field count_;
  Field sample_probability_count_;
  Field run_duration_sum_;
  Field queue_duration_sum_;
  Field run_duration_max_;
  Field queue_duration_max_;
  Field run_duration_sample_;
  Field queue_duration_sample_;
};

// Times one task run (or one nested run loop) on the calling thread. Nested
// stopwatches charge their whole wall-clock time to the enclosing one's
// excluded time, so an outer task is not billed for a nested loop's work.
class TaskStopwatch {
 public:
  TaskStopwatch();
  ~TaskStopwatch();
  TaskStopwatch(const TaskStopwatch&) = delete;
  TaskStopwatch& operator=(const TaskStopwatch&) = delete;

  void Start();
  void Stop();

  TrackedTime StartTime() const { return start_time_; }
  // Wall-clock time minus the time spent in nested stopwatches.
  int32_t RunDurationExcludingSub() const;
  ThreadData* GetThreadData() const { return current_thread_data_; }

 private:
  TrackedTime start_time_;
  int32_t wallclock_duration_ms_;
  ThreadData* current_thread_data_;
  int32_t excluded_duration_ms_;
  TaskStopwatch* parent_;
};

// The profile of one thread. Each thread changes only its own record; the
// map lock lets another thread copy the maps safely while they change. The
// process-wide list of records, the pool of retired worker records and the
// counters are guarded by the list lock.
class ThreadData {
 public:
  enum Status {
    UNINITIALIZED = 0,
    DORMANT_DURING_TESTS = 1,
    DEACTIVATED = 2,
    PROFILING_ACTIVE = 3,
  };

  // Whether an alternate time source counts wall time (so queue durations
  // mean something) or only time spent on a thread.
  enum TimeSourceType {
    TIME_SOURCE_TYPE_WALL_TIME,
    TIME_SOURCE_TYPE_TICKS,
  };

  // Milliseconds, for tests and tools that keep their own clock.
  typedef uint32_t NowFunction();

  // Switches profiling on (once per process) and gives the calling thread a
  // record with this name unless it already has one.
  static void InitializeThreadContext(const std::string& suggested_name);

  // Switches profiling on: creates the thread-local slot and the list lock.
  static void Initialize();

  // The calling thread's record: null before Initialize(); for a thread
  // that never named itself, the most recently retired worker record or a
  // new one named "WorkerThread-<n>".
  static ThreadData* Get();

  // The birth record for a task posted now from location, or null when
  // profiling is not active.
  static Births* TallyABirthIfActive(const Location& location);

  // Tallies a task that has run, timed by stopwatch on the calling thread.
  // Tasks born while profiling was off (no birth record) are not tallied.
  static void TallyRunOnNamedThreadIfTracking(
      const base::TrackingInfo& completed_task,
      const TaskStopwatch& stopwatch);

  // The current tracked time, or null when timing is off or profiling is
  // not active. An alternate time source, when set, always answers.
  static TrackedTime Now();
  // The same moment as a tick value (null when Now() is).
  static base::TimeTicks NowTicks();

  static Status status();

  // A clock other than the tick clock, for tests and tools; applies from
  // the next Initialize() and from every later Now().
  static void SetAlternateTimeSource(NowFunction* now, TimeSourceType type);

  // Frees every record and returns to UNINITIALIZED. Only for tests, with
  // no other thread running tasks: records of ended threads are freed with
  // the rest.
  static void ResetForTesting();

  const std::string& thread_name() const { return thread_name_; }
  int worker_thread_number() const { return worker_thread_number_; }

  // Copies of this thread's tallies, taken under the map lock so any thread
  // may call them.
  std::map<const Births*, DeathData> SnapshotDeaths() const;
  int BirthCountForTesting(const Location& location) const;

 private:
  friend class TaskStopwatch;

  // A posting place: the file name pointer and the line, nothing else.
  struct LocationKey {
    const char* file_name;
    int line_number;
    bool operator==(const LocationKey& other) const {
      return file_name == other.file_name && line_number == other.line_number;
    }
  };
  struct LocationKeyHash {
    size_t operator()(const LocationKey& key) const {
      return std::hash<const void*>()(key.file_name) ^
             (static_cast<size_t>(key.line_number) * 0x9E3779B97F4A7C15ull);
    }
  };

  explicit ThreadData(const std::string& suggested_name);
  explicit ThreadData(int thread_number);
  ~ThreadData();

  // Seeds the sampling stir and links this record at the head of the list.
  void PushToHeadOfList();

  Births* TallyABirth(const Location& location);
  void TallyADeath(const Births& births, int32_t queue_duration,
                   const TaskStopwatch& stopwatch);

  // Thread-local destructor: retire a worker record for reuse.
  static void OnThreadTermination(void* thread_data);
  void OnThreadTerminationCleanup();

  static bool TimingEnabled();

  ThreadData* next_;
  ThreadData* next_retired_worker_;
  const std::string thread_name_;
  // 0 for a named thread; 1, 2, 3 ... for worker records.
  const int worker_thread_number_;
  std::unordered_map<LocationKey, Births*, LocationKeyHash> birth_map_;
  std::map<const Births*, DeathData> death_map_;
  mutable base::Lock map_lock_;
  uint32_t random_number_;
  int incarnation_count_for_pool_;
  TaskStopwatch* current_stopwatch_;
};

// The alternate time source set for this process, or null.
ThreadData::NowFunction* GetAlternateTimeSource();

}  // namespace tracked_objects

#endif  // BASE_TRACKED_OBJECTS_H_
