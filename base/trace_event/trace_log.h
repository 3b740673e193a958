#ifndef BASE_TRACE_EVENT_TRACE_LOG_H_
#define BASE_TRACE_EVENT_TRACE_LOG_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <stack>
#include <string>
#include <vector>

#include "base/callback.h"
#include "base/memory/ref_counted.h"
#include "base/synchronization/condition_variable.h"
#include "base/synchronization/lock.h"
#include "base/threading/platform_thread.h"
#include "base/threading/thread_local.h"
#include "base/time/time.h"
#include "base/trace_event/memory_dump_provider.h"
#include "base/trace_event/trace_buffer.h"
#include "base/trace_event/trace_config.h"
#include "base/trace_event/trace_event_impl.h"

namespace base {
class MessageLoop;
class SingleThreadTaskRunner;
}  // namespace base

namespace base::trace_event {

// The process's event recorder. Instrumented code asks once for a category
// group's enabled byte (GetCategoryGroupEnabled) and tests it at every
// instrumented point; only a set byte hands an event to the log. Created on
// first use and never destroyed; every method is thread-safe. Lock order:
// the main lock before the thread-information lock; observers, the event
// callback and flush output run with neither held, and so do task posts and
// the memory-dump manager (which posts and locks on its own).
//
// Where events go: a thread that runs a message loop records into a chunk of
// its own (its ThreadLocalEventBuffer), taking the main lock only to trade a
// full chunk for an empty one; any other thread, and one that declared its
// loop may block, records into the one chunk all such threads share, under
// the main lock for every event.
class TraceSamplingThread;

class TraceLog : public MemoryDumpProvider {
 public:
  enum Mode { DISABLED = 0, RECORDING_MODE = 1, MONITORING_MODE = 2 };

  // Bits of a category group's enabled byte.
  enum CategoryGroupEnabledFlags : unsigned char {
    ENABLED_FOR_RECORDING = 1 << 0,
    ENABLED_FOR_MONITORING = 1 << 1,
    ENABLED_FOR_EVENT_CALLBACK = 1 << 2,
    ENABLED_FOR_ETW_EXPORT = 1 << 3,
  };

  // Internal options derived from a configuration.
  using InternalTraceOptions = unsigned int;
  static constexpr InternalTraceOptions kInternalNone = 0;
  static constexpr InternalTraceOptions kInternalRecordUntilFull = 1 << 0;
  static constexpr InternalTraceOptions kInternalRecordContinuously = 1 << 1;
  static constexpr InternalTraceOptions kInternalEnableSampling = 1 << 2;
  static constexpr InternalTraceOptions kInternalEchoToConsole = 1 << 3;
  static constexpr InternalTraceOptions kInternalRecordAsMuchAsPossible = 1 << 4;
  static constexpr InternalTraceOptions kInternalEnableArgumentFilter = 1 << 5;

  static constexpr size_t kMaxCategoryGroups = 100;
  // How long a flush waits for the threads that keep events in chunks of
  // their own to hand them back on their loops. A thread whose loop does not
  // run in that time loses what it still holds (the flush says which).
  static constexpr int kThreadFlushTimeoutMs = 5000;
  // A recorded event that took this long or more is followed, while the
  // "trace_event_overhead" category is on, by an "overhead" event.
  static constexpr int kOverheadReportThresholdInMicroseconds = 50;
  // The command-line switch that switches tracing on at creation, echoing
  // every event to the log.
  static constexpr char kTraceToConsoleSwitch[] = "trace-to-console";

  // Told when tracing is switched on or off; called with no lock held.
  class EnabledStateObserver {
   public:
    virtual void OnTraceLogEnabled() = 0;
    virtual void OnTraceLogDisabled() = 0;

   protected:
    virtual ~EnabledStateObserver() = default;
  };

  // Gets the events written as JSON objects separated by commas, in pieces
  // (non-empty pieces join with ","); has_more_events is false on the last.
  using OutputCallback = Callback<void(const std::string& events_json, bool has_more_events)>;
  using EventCallback = void (*)(TraceTicks timestamp, char phase, const unsigned char* category_group_enabled,
                                 const char* name, unsigned long long id, int num_args,
                                 const char* const arg_names[], const unsigned char arg_types[],
                                 const unsigned long long arg_values[], unsigned char flags);

  static TraceLog* GetInstance();

  // The group's enabled byte, registering the group if it is new. The
  // pointer stays valid for the life of the process; callers cache it.
  static const unsigned char* GetCategoryGroupEnabled(const char* category_group);
  static const char* GetCategoryGroupName(const unsigned char* category_group_enabled);

  // The filter the "trace-to-console" switch's value stands for: the value
  // followed by ",-ipc,-task" (just "-ipc,-task" when empty).
  static std::string ConsoleCategoryFilter(const std::string& switch_value);

  TraceLog(const TraceLog&) = delete;
  TraceLog& operator=(const TraceLog&) = delete;

  // Switches tracing on, or merges `config` into the running configuration.
  void SetEnabled(const TraceConfig& config, Mode mode);
  // Switches tracing off (metadata events are added to the buffer).
  void SetDisabled();
  bool IsEnabled();
  // Waits for one round of the sampling thread, if it runs (tests).
  void WaitSamplingEventForTesting();
  Mode mode();
  TraceConfig GetCurrentTraceConfig();
  InternalTraceOptions trace_options() const { return trace_options_.load(std::memory_order_relaxed); }
  int GetNumTracesRecorded();

  void AddEnabledStateObserver(EnabledStateObserver* observer);
  void RemoveEnabledStateObserver(EnabledStateObserver* observer);
  bool HasEnabledStateObserver(EnabledStateObserver* observer);

  // Bit ENABLED_FOR_EVENT_CALLBACK goes to the groups `config` enables, and
  // `callback` is called for their events (with no lock held).
  void SetEventCallbackEnabled(const TraceConfig& config, EventCallback callback);
  void SetEventCallbackDisabled();

  TraceEventHandle AddTraceEvent(char phase, const unsigned char* category_group_enabled, const char* name,
                                 unsigned long long id, int num_args, const char* const* arg_names,
                                 const unsigned char* arg_types, const unsigned long long* arg_values,
                                 const scoped_refptr<ConvertableToTraceFormat>* convertable_values,
                                 unsigned char flags);
  TraceEventHandle AddTraceEventWithThreadIdAndTimestamp(
      char phase, const unsigned char* category_group_enabled, const char* name, unsigned long long id,
      int thread_id, TraceTicks timestamp, int num_args, const char* const* arg_names,
      const unsigned char* arg_types, const unsigned long long* arg_values,
      const scoped_refptr<ConvertableToTraceFormat>* convertable_values, unsigned char flags);
  // Closes a complete event recorded earlier (sets its duration).
  void UpdateTraceEventDuration(const unsigned char* category_group_enabled, const char* name,
                                TraceEventHandle handle);

  // Hands every recorded event to `callback` as JSON and starts a fresh
  // buffer; tracing stays as it is. Every thread that keeps a chunk of its
  // own gives it back first: this thread at once, every other one in a task
  // on its own loop, which the flush waits for (at most
  // kThreadFlushTimeoutMs). While the flush waits, threads record into the
  // shared chunk, so what they record meanwhile is in this output.
  void Flush(const OutputCallback& callback);

  // The calling thread's loop may block (on work of another thread), so it
  // cannot be relied on to run a flush: from now on this thread records
  // into the shared chunk, and gives back the chunk it holds now.
  void SetCurrentThreadBlocksMessageLoop();
  // Gives the calling thread its chunk of its own now if it may have one
  // (a message loop that may not block); recording does this by itself.
  void InitializeThreadLocalEventBufferIfSupported();

  // Runs, with no lock held, each time an event named `event_name` of the
  // group `category_name` is recorded, until cancelled or until tracing
  // stops. One watch at a time: a new one replaces the old.
  using WatchEventCallback = Closure;
  void SetWatchEvent(const std::string& category_name, const std::string& event_name,
                     const WatchEventCallback& callback);
  void CancelWatchEvent();

  // What the metadata events written when tracing stops say about the
  // process and its threads; each is left out while unset (empty, 0).
  void SetProcessName(const std::string& process_name);
  // Labels by id, written joined by "," in id order; an empty label
  // removes the id's.
  void UpdateProcessLabel(int label_id, const std::string& current_label);
  void RemoveProcessLabel(int label_id);
  void SetProcessSortIndex(int sort_index);
  void SetThreadSortIndex(int thread_id, int sort_index);

  unsigned long long MangleEventId(unsigned long long id) const { return id ^ process_id_hash_; }
  int process_id() const { return process_id_; }

  // Reports the log and its buffer under "tracing/main_trace_log".
  bool OnMemoryDump(ProcessMemoryDump* pmd) override;

  // The console colour of thread names and event nesting depth are per
  // thread; tests read the recorded thread names through this.
  std::string GetThreadName(int thread_id);

 private:
  class ThreadLocalEventBuffer;
  class OptionalAutoLock;
  friend class ThreadLocalEventBuffer;

  TraceLog();
  ~TraceLog() override;

  // The calling thread's own buffer, made if the thread may have one; null
  // for threads that record into the shared chunk (and while a flush waits).
  ThreadLocalEventBuffer* GetOrCreateThreadLocalEventBuffer();
  // Runs on a thread's loop when a flush (of `generation`) asks it.
  void FlushCurrentThread(int generation);
  // Tasks asking each thread with a buffer to give its chunk back.
  void PostFlushToThreads(int generation, const std::vector<scoped_refptr<SingleThreadTaskRunner>>& runners);

  static void UpdateCategoryGroupEnabledFlag(size_t category_index, const TraceConfig& config, Mode mode,
                                             const TraceConfig& event_callback_config, bool has_event_callback);
  void UpdateCategoryGroupEnabledFlags();
  const unsigned char* GetCategoryGroupEnabledInternal(const char* category_group);
  static InternalTraceOptions GetInternalOptionsFromTraceConfig(const TraceConfig& config);
  std::unique_ptr<TraceBuffer> CreateTraceBuffer();
  // Takes a slot in the thread-shared chunk; with the main lock held.
  TraceEvent* AddEventToThreadSharedChunkWhileLocked(TraceEventHandle* handle, bool check_buffer_is_full);
  void CheckIfBufferIsFullWhileLocked();
  void AddMetadataEventsWhileLocked();
  void ClearWatchEventWhileLocked();
  // With `lock` acquired on the way when the event is not in this thread's
  // own chunk.
  TraceEvent* GetEventByHandleInternal(TraceEventHandle handle, OptionalAutoLock* lock);
  EventCallback GetEventCallback();
  void UpdateThreadName(int thread_id);
  // The echo line of an event, which is in this thread's own chunk or held
  // under the main lock. Without an event
  // (an end whose event found no slot) the category and name are given.
  std::string EventToConsoleMessage(unsigned char phase, TraceTicks timestamp, TraceEvent* trace_event,
                                    const unsigned char* category_group_enabled = nullptr,
                                    const char* name = nullptr);
  TimeDelta ThreadNow() const;

  Lock lock_;
  Lock thread_info_lock_;
  Mode mode_ = DISABLED;
  int num_traces_recorded_ = 0;
  std::unique_ptr<TraceBuffer> logged_events_;
  std::unique_ptr<TraceBufferChunk> thread_shared_chunk_;
  size_t thread_shared_chunk_index_ = 0;
  // Changes (under the lock) whenever logged_events_ is replaced; read
  // without it on every event by threads checking that their own buffer
  // still belongs to the current trace buffer. A chunk handed out by an
  // older buffer is never given to a newer one.
  std::atomic<int> generation_{0};
  // Written under the lock, read without it on every event.
  std::atomic<InternalTraceOptions> trace_options_{kInternalRecordUntilFull};
  // The loops of the threads that have a buffer, with their task runners
  // (where a flush asks them to give their chunk back). Guarded by lock_.
  std::map<MessageLoop*, scoped_refptr<SingleThreadTaskRunner>> thread_message_loops_;
  // Set while a flush waits for the threads (no new thread buffers then);
  // flush_cv_ is told whenever a thread buffer goes or a flush ends.
  bool flush_in_progress_ = false;
  ConditionVariable flush_cv_{&lock_};
  // The thread's own buffer, and whether it declared its loop may block.
  ThreadLocalPointer<ThreadLocalEventBuffer> thread_local_event_buffer_;
  ThreadLocalBoolean thread_blocks_message_loop_;
  TraceConfig trace_config_;
  TraceConfig event_callback_trace_config_;
  EventCallback event_callback_ = nullptr;
  std::vector<EnabledStateObserver*> enabled_state_observer_list_;
  bool dispatching_to_observer_list_ = false;

  // Guarded by thread_info_lock_.
  std::map<int, std::string> thread_names_;
  std::map<int, std::stack<TraceTicks>> thread_event_start_times_;
  std::map<std::string, int> thread_colors_;

  // Guarded by lock_.
  std::string process_name_;
  std::map<int, std::string> process_labels_;
  int process_sort_index_ = 0;
  std::map<int, int> thread_sort_indices_;

  // The watched group's enabled byte: read without the lock by every event,
  // so that only events of that group take it to compare the name.
  std::atomic<const unsigned char*> watch_category_{nullptr};
  std::string watch_event_name_;           // guarded by lock_
  WatchEventCallback watch_event_callback_;  // guarded by lock_

  TraceTicks buffer_limit_reached_timestamp_;
  int process_id_ = 0;
  unsigned long long process_id_hash_ = 0;
  // Runs while a configuration with the sampling option is on.
  std::unique_ptr<TraceSamplingThread> sampling_thread_;
  PlatformThreadHandle sampling_thread_handle_;
};

}  // namespace base::trace_event

#endif  // BASE_TRACE_EVENT_TRACE_LOG_H_
