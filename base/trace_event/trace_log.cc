#include "base/trace_event/trace_log.h"

#include <unistd.h>

#include <pthread.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <ctime>

#include "base/command_line.h"
#include "base/bind.h"
#include "base/location.h"
#include "base/logging.h"
#include "base/message_loop/message_loop.h"
#include "base/single_thread_task_runner.h"
#include "base/strings/stringprintf.h"
#include "base/sys_info.h"
#include "base/threading/platform_thread.h"
#include "base/threading/thread_id_name_manager.h"
#include "base/trace_event/memory_dump_manager.h"
#include "base/trace_event/process_memory_dump.h"
#include "base/trace_event/trace_event_memory_overhead.h"
#include "base/trace_event/trace_event_synthetic_delay.h"
#include "base/trace_event/trace_sampling_thread.h"

namespace base::trace_event {

namespace {

// Buffer sizes in chunks, by internal options.
constexpr size_t kTraceBufferChunks = 4000;
constexpr size_t kTraceEventVectorBigBufferChunks = 8000000;
constexpr size_t kTraceEventRingBufferChunks = kTraceBufferChunks / 4;
constexpr size_t kMonitorTraceEventBufferChunks = 30000 / TraceBufferChunk::kTraceBufferChunkSize;
constexpr size_t kEchoToConsoleTraceEventBufferChunks = 256;

// The category table: appended to under the trace log's lock, published by
// the release store of g_category_index and read without a lock up to it.
const char* g_category_groups[TraceLog::kMaxCategoryGroups] = {
    "toplevel",
    "tracing already shutdown",
    "tracing categories exhausted; must increase MAX_CATEGORY_GROUPS",
    "__metadata",
    "trace_event_overhead",
};
// Written with atomic stores; instrumented points read them with relaxed
// atomic loads (one byte each).
unsigned char g_category_group_enabled[TraceLog::kMaxCategoryGroups] = {0};
constexpr size_t kCategoryAlreadyShutdown = 1;
constexpr size_t kCategoryCategoriesExhausted = 2;
constexpr size_t kCategoryMetadata = 3;
constexpr size_t kCategoryTraceEventOverhead = 4;
constexpr size_t kNumBuiltinCategories = 5;
std::atomic<size_t> g_category_index{kNumBuiltinCategories};

// Set while this thread is inside the log: an event raised from within
// (for example by logging the console line) is dropped, not recursed into.
thread_local bool t_in_trace_call = false;
// The thread name this thread last reported, to record it only on change,
// and the name registry's change count when it was read (0: never read).
thread_local const char* t_current_thread_name = nullptr;
thread_local uint64_t t_seen_name_changes = 0;

// The calling thread's id, asked of the system once per thread (every event
// needs it, and asking is a system call). A forked child's one thread has a
// new id: the fork handler forgets the parent's.
thread_local int t_thread_id = 0;
std::once_flag g_fork_handler_once;

int CurrentThreadId() {
  if (t_thread_id == 0) t_thread_id = static_cast<int>(PlatformThread::CurrentId());
  return t_thread_id;
}

class ScopedReentryFlag {
 public:
  ScopedReentryFlag() { t_in_trace_call = true; }
  ~ScopedReentryFlag() { t_in_trace_call = false; }
};

unsigned char LoadEnabled(const unsigned char* byte) { return __atomic_load_n(byte, __ATOMIC_RELAXED); }

void InitializeMetadataEvent(TraceEvent* trace_event, int thread_id, const char* metadata_name,
                             const char* arg_name, unsigned char arg_type, unsigned long long arg_value) {
  if (!trace_event) return;
  trace_event->Initialize(thread_id, TraceTicks(), TimeDelta(), TRACE_EVENT_PHASE_METADATA,
                          &g_category_group_enabled[kCategoryMetadata], metadata_name, 0, 1, &arg_name, &arg_type,
                          &arg_value, nullptr, TRACE_EVENT_FLAG_COPY);
}

TimeDelta ThreadCpuNow() {
  struct timespec ts;
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return TimeDelta();
  return TimeDelta::FromMicroseconds(static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000);
}

}  // namespace

// The main lock, taken only when needed (an event in this thread's own
// chunk needs none), then held to the end of the scope.
class TraceLog::OptionalAutoLock {
 public:
  explicit OptionalAutoLock(Lock* lock) : lock_(lock) {}
  OptionalAutoLock(const OptionalAutoLock&) = delete;
  OptionalAutoLock& operator=(const OptionalAutoLock&) = delete;
  ~OptionalAutoLock() {
    if (locked_) lock_->Release();
  }
  void EnsureAcquired() {
    if (!locked_) {
      lock_->Acquire();
      locked_ = true;
    }
  }

 private:
  Lock* const lock_;
  bool locked_ = false;
};

// The event chunk of one thread that runs a message loop. Lives on that
// thread only (its own thread-local slot points at it) from its first event
// until the loop is destroyed, a flush asks for it, the trace buffer it took
// chunks from is replaced, or the thread declares its loop may block; it
// then gives its chunk back (to that same trace buffer only) and deletes
// itself. Only the trade of a full chunk for an empty one takes the trace
// log's lock. Reports its chunk as "tracing/thread_<id>" in memory dumps,
// which run on its thread.
class TraceLog::ThreadLocalEventBuffer : public MessageLoop::DestructionObserver, public MemoryDumpProvider {
 public:
  ThreadLocalEventBuffer(TraceLog* trace_log, MessageLoop* message_loop, int generation)
      : trace_log_(trace_log), message_loop_(message_loop), generation_(generation) {}
  ThreadLocalEventBuffer(const ThreadLocalEventBuffer&) = delete;
  ThreadLocalEventBuffer& operator=(const ThreadLocalEventBuffer&) = delete;
  ~ThreadLocalEventBuffer() override;

  // A slot in this thread's chunk (null when the trace buffer has no chunk
  // left); *buffer_full tells that taking a chunk filled the trace buffer.
  TraceEvent* AddTraceEvent(TraceEventHandle* handle, bool* buffer_full);
  // The event of `handle` if it is in this thread's chunk.
  TraceEvent* GetEventByHandle(TraceEventHandle handle) {
    if (!chunk_ || handle.chunk_index != chunk_index_ || handle.chunk_seq != chunk_->seq()) return nullptr;
    return chunk_->GetEventAt(handle.event_index);
  }
  // After each event, while "trace_event_overhead" is on: what recording
  // it cost, and an "overhead" event when that was a lot.
  void ReportOverhead(TraceTicks event_timestamp, TimeDelta event_thread_timestamp);
  int generation() const { return generation_; }

  bool OnMemoryDump(ProcessMemoryDump* pmd) override;

 private:
  void WillDestroyCurrentMessageLoop() override { delete this; }
  // With the trace log's lock held.
  void FlushWhileLocked();

  TraceLog* const trace_log_;
  MessageLoop* const message_loop_;
  std::unique_ptr<TraceBufferChunk> chunk_;
  size_t chunk_index_ = 0;
  int event_count_ = 0;
  TimeDelta overhead_;
  // The trace log's generation when this buffer was made: chunks go back
  // only to the trace buffer of that generation.
  const int generation_;
};

TraceLog::ThreadLocalEventBuffer::~ThreadLocalEventBuffer() {
  message_loop_->RemoveDestructionObserver(this);
  MemoryDumpManager::GetInstance()->UnregisterDumpProvider(this);
  // What recording cost on this thread, on average, when it was measured.
  if (event_count_) {
    bool buffer_full = false;
    TraceEvent::TraceValue average;
    average.as_double = overhead_.InMillisecondsF() / event_count_;
    InitializeMetadataEvent(AddTraceEvent(nullptr, &buffer_full), CurrentThreadId(),
                            "overhead", "average_overhead", TRACE_VALUE_TYPE_DOUBLE, average.as_uint);
  }
  {
    AutoLock locked(trace_log_->lock_);
    FlushWhileLocked();
    trace_log_->thread_message_loops_.erase(message_loop_);
    trace_log_->flush_cv_.Broadcast();
  }
  trace_log_->thread_local_event_buffer_.Set(nullptr);
}

TraceEvent* TraceLog::ThreadLocalEventBuffer::AddTraceEvent(TraceEventHandle* handle, bool* buffer_full) {
  if (!chunk_ || chunk_->IsFull()) {
    AutoLock locked(trace_log_->lock_);
    if (chunk_) {
      FlushWhileLocked();
      chunk_.reset();
    }
    // A buffer outlived by its trace buffer takes nothing from the new one:
    // it could not give the chunk back there.
    if (generation_ != trace_log_->generation_.load(std::memory_order_relaxed)) return nullptr;
    chunk_ = trace_log_->logged_events_->GetChunk(&chunk_index_);
    trace_log_->CheckIfBufferIsFullWhileLocked();
    *buffer_full = trace_log_->logged_events_->IsFull();
  }
  if (!chunk_) return nullptr;
  size_t event_index = 0;
  TraceEvent* trace_event = chunk_->AddTraceEvent(&event_index);
  if (trace_event && handle) {
    handle->chunk_seq = chunk_->seq();
    handle->chunk_index = static_cast<uint16_t>(chunk_index_);
    handle->event_index = static_cast<uint16_t>(event_index);
  }
  return trace_event;
}

void TraceLog::ThreadLocalEventBuffer::ReportOverhead(TraceTicks event_timestamp, TimeDelta event_thread_timestamp) {
  if (!LoadEnabled(&g_category_group_enabled[kCategoryTraceEventOverhead])) return;
  ++event_count_;
  const TimeDelta thread_now = ThreadCpuNow();
  const TraceTicks now = TraceTicks::Now();
  const TimeDelta overhead = now - event_timestamp;
  if (overhead.InMicroseconds() >= kOverheadReportThresholdInMicroseconds) {
    bool buffer_full = false;
    if (TraceEvent* trace_event = AddTraceEvent(nullptr, &buffer_full)) {
      trace_event->Initialize(CurrentThreadId(), event_timestamp, event_thread_timestamp,
                              TRACE_EVENT_PHASE_COMPLETE, &g_category_group_enabled[kCategoryTraceEventOverhead],
                              "overhead", 0, 0, nullptr, nullptr, nullptr, nullptr, TRACE_EVENT_FLAG_NONE);
      trace_event->UpdateDuration(now, thread_now);
    }
  }
  overhead_ += overhead;
}

void TraceLog::ThreadLocalEventBuffer::FlushWhileLocked() {
  if (!chunk_) return;
  // The trace buffer this chunk came from is gone (flushed or replaced):
  // the chunk's slot index means nothing to the current one.
  if (trace_log_->generation_.load(std::memory_order_relaxed) == generation_) {
    trace_log_->logged_events_->ReturnChunk(chunk_index_, std::move(chunk_));
  }
  chunk_.reset();
}

bool TraceLog::ThreadLocalEventBuffer::OnMemoryDump(ProcessMemoryDump* pmd) {
  if (!chunk_) return true;
  TraceEventMemoryOverhead overhead;
  chunk_->EstimateTraceMemoryOverhead(&overhead);
  overhead.DumpInto(StringPrintf("tracing/thread_%d", static_cast<int>(PlatformThread::CurrentId())).c_str(), pmd);
  return true;
}

// static
TraceLog* TraceLog::GetInstance() {
  // Never destroyed: instrumented points on any thread may run during exit.
  static TraceLog* const instance = new TraceLog;
  return instance;
}

// static
const unsigned char* TraceLog::GetCategoryGroupEnabled(const char* category_group) {
  return GetInstance()->GetCategoryGroupEnabledInternal(category_group);
}

// static
const char* TraceLog::GetCategoryGroupName(const unsigned char* category_group_enabled) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(g_category_group_enabled);
  const uintptr_t pointer = reinterpret_cast<uintptr_t>(category_group_enabled);
  // A pointer from outside the table names no group.
  if (pointer < start || pointer >= start + kMaxCategoryGroups) return g_category_groups[kCategoryAlreadyShutdown];
  const size_t index = pointer - start;
  if (index >= g_category_index.load(std::memory_order_acquire)) return g_category_groups[kCategoryAlreadyShutdown];
  return g_category_groups[index];
}

// static
std::string TraceLog::ConsoleCategoryFilter(const std::string& switch_value) {
  if (switch_value.empty()) return "-ipc,-task";
  return switch_value + ",-ipc,-task";
}

TraceLog::TraceLog() {
  std::call_once(g_fork_handler_once, [] { pthread_atfork(nullptr, nullptr, [] { t_thread_id = 0; }); });
  process_id_ = static_cast<int>(getpid());
  // FNV-1a over the process id: event ids mangled with it differ between
  // processes.
  const unsigned long long kOffsetBasis = 14695981039346656037ull;
  const unsigned long long kFnvPrime = 1099511628211ull;
  process_id_hash_ = (kOffsetBasis ^ static_cast<unsigned long long>(process_id_)) * kFnvPrime;

  if (CommandLine::InitializedForCurrentProcess() && CommandLine::ForCurrentProcess()->HasSwitch(kTraceToConsoleSwitch)) {
    const std::string filter =
        ConsoleCategoryFilter(CommandLine::ForCurrentProcess()->GetSwitchValueASCII(kTraceToConsoleSwitch));
    LOG(ERROR) << "Start " << kTraceToConsoleSwitch << " with CategoryFilter '" << filter << "'.";
    SetEnabled(TraceConfig(filter, ECHO_TO_CONSOLE), RECORDING_MODE);
  }
  {
    AutoLock locked(lock_);
    if (!logged_events_) logged_events_ = CreateTraceBuffer();
  }
  MemoryDumpManager::GetInstance()->RegisterDumpProvider(this);
}

TraceLog::~TraceLog() = default;

const unsigned char* TraceLog::GetCategoryGroupEnabledInternal(const char* category_group) {
  size_t current_category_index = g_category_index.load(std::memory_order_acquire);
  for (size_t i = 0; i < current_category_index; ++i) {
    if (std::strcmp(g_category_groups[i], category_group) == 0) return &g_category_group_enabled[i];
  }
  AutoLock locked(lock_);
  // Another thread may have added it meanwhile.
  current_category_index = g_category_index.load(std::memory_order_relaxed);
  for (size_t i = 0; i < current_category_index; ++i) {
    if (std::strcmp(g_category_groups[i], category_group) == 0) return &g_category_group_enabled[i];
  }
  if (current_category_index >= kMaxCategoryGroups) return &g_category_group_enabled[kCategoryCategoriesExhausted];
  // A private copy kept for the life of the process: the caller's string
  // may be temporary.
  g_category_groups[current_category_index] = strdup(category_group);
  UpdateCategoryGroupEnabledFlag(current_category_index, trace_config_, mode_, event_callback_trace_config_,
                                 event_callback_ != nullptr);
  g_category_index.store(current_category_index + 1, std::memory_order_release);
  return &g_category_group_enabled[current_category_index];
}

// static
void TraceLog::UpdateCategoryGroupEnabledFlag(size_t category_index, const TraceConfig& config, Mode mode,
                                              const TraceConfig& event_callback_config, bool has_event_callback) {
  const char* category_group = g_category_groups[category_index];
  unsigned char enabled_flag = 0;
  if (mode == RECORDING_MODE && config.IsCategoryGroupEnabled(category_group)) enabled_flag |= ENABLED_FOR_RECORDING;
  if (mode == MONITORING_MODE && config.IsCategoryGroupEnabled(category_group)) {
    enabled_flag |= ENABLED_FOR_MONITORING;
  }
  if (has_event_callback && event_callback_config.IsCategoryGroupEnabled(category_group)) {
    enabled_flag |= ENABLED_FOR_EVENT_CALLBACK;
  }
  __atomic_store_n(&g_category_group_enabled[category_index], enabled_flag, __ATOMIC_RELAXED);
}

void TraceLog::UpdateCategoryGroupEnabledFlags() {
  const size_t category_index = g_category_index.load(std::memory_order_relaxed);
  for (size_t i = 0; i < category_index; ++i) {
    UpdateCategoryGroupEnabledFlag(i, trace_config_, mode_, event_callback_trace_config_, event_callback_ != nullptr);
  }
}

// static
TraceLog::InternalTraceOptions TraceLog::GetInternalOptionsFromTraceConfig(const TraceConfig& config) {
  InternalTraceOptions ret = config.IsSamplingEnabled() ? kInternalEnableSampling : kInternalNone;
  if (config.IsArgumentFilterEnabled()) ret |= kInternalEnableArgumentFilter;
  switch (config.GetTraceRecordMode()) {
    case RECORD_UNTIL_FULL:
      return ret | kInternalRecordUntilFull;
    case RECORD_CONTINUOUSLY:
      return ret | kInternalRecordContinuously;
    case ECHO_TO_CONSOLE:
      return ret | kInternalEchoToConsole;
    case RECORD_AS_MUCH_AS_POSSIBLE:
      return ret | kInternalRecordAsMuchAsPossible;
  }
  return ret | kInternalRecordUntilFull;
}

std::unique_ptr<TraceBuffer> TraceLog::CreateTraceBuffer() {
  const InternalTraceOptions options = trace_options_.load(std::memory_order_relaxed);
  if (options & kInternalRecordContinuously) return TraceBuffer::CreateTraceBufferRingBuffer(kTraceEventRingBufferChunks);
  if ((options & kInternalEnableSampling) && mode_ == MONITORING_MODE) {
    return TraceBuffer::CreateTraceBufferRingBuffer(kMonitorTraceEventBufferChunks);
  }
  if (options & kInternalEchoToConsole) return TraceBuffer::CreateTraceBufferRingBuffer(kEchoToConsoleTraceEventBufferChunks);
  if (options & kInternalRecordAsMuchAsPossible) {
    return TraceBuffer::CreateTraceBufferVectorOfSize(kTraceEventVectorBigBufferChunks);
  }
  return TraceBuffer::CreateTraceBufferVectorOfSize(kTraceBufferChunks);
}

void TraceLog::SetEnabled(const TraceConfig& config, Mode mode) {
  std::vector<EnabledStateObserver*> observer_list;
  {
    AutoLock locked(lock_);
    if (mode_ != DISABLED) {
      // Already on: the configurations are merged, the mode stays.
      trace_config_.Merge(config);
      UpdateCategoryGroupEnabledFlags();
      return;
    }
    if (dispatching_to_observer_list_) {
      LOG(ERROR) << "Cannot manipulate TraceLog::Enabled state from an observer.";
      return;
    }
    mode_ = mode;
    const InternalTraceOptions new_options = GetInternalOptionsFromTraceConfig(config);
    if (new_options != trace_options() || !logged_events_) {
      trace_options_.store(new_options, std::memory_order_relaxed);
      generation_.fetch_add(1, std::memory_order_relaxed);
      thread_shared_chunk_.reset();
      thread_shared_chunk_index_ = 0;
      logged_events_ = CreateTraceBuffer();
    }
    num_traces_recorded_++;
    trace_config_ = config;
    UpdateCategoryGroupEnabledFlags();
    ApplySyntheticDelays(trace_config_.GetSyntheticDelayValues());
    if (new_options & kInternalEnableSampling) {
      sampling_thread_ = std::make_unique<TraceSamplingThread>();
      sampling_thread_->RegisterSampleBucket(GetTraceSamplingBucket(0), "bucket0");
      sampling_thread_->RegisterSampleBucket(GetTraceSamplingBucket(1), "bucket1");
      sampling_thread_->RegisterSampleBucket(GetTraceSamplingBucket(2), "bucket2");
      if (!PlatformThread::Create(0, sampling_thread_.get(), &sampling_thread_handle_)) sampling_thread_.reset();
    }
    dispatching_to_observer_list_ = true;
    observer_list = enabled_state_observer_list_;
  }
  // Observers run with no lock held: they may query or record.
  for (EnabledStateObserver* observer : observer_list) observer->OnTraceLogEnabled();
  AutoLock locked(lock_);
  dispatching_to_observer_list_ = false;
}

void TraceLog::SetDisabled() {
  std::vector<EnabledStateObserver*> observer_list;
  AutoLock locked(lock_);
  if (mode_ == DISABLED) return;
  if (dispatching_to_observer_list_) {
    LOG(ERROR) << "Cannot manipulate TraceLog::Enabled state from an observer.";
    return;
  }
  mode_ = DISABLED;
  // Until the end, other switches are refused: the lock is released below
  // to join the sampling thread and to notify the observers.
  dispatching_to_observer_list_ = true;
  if (sampling_thread_) {
    // Joined with the lock released: the thread records through this log
    // until it sees the flag.
    sampling_thread_->Stop();
    std::unique_ptr<TraceSamplingThread> sampling_thread = std::move(sampling_thread_);
    const PlatformThreadHandle handle = sampling_thread_handle_;
    sampling_thread_handle_ = PlatformThreadHandle();
    {
      AutoUnlock unlocked(lock_);
      PlatformThread::Join(handle);
    }
  }
  trace_config_.Clear();
  ClearWatchEventWhileLocked();
  UpdateCategoryGroupEnabledFlags();
  AddMetadataEventsWhileLocked();
  observer_list = enabled_state_observer_list_;
  // The threads give back the chunks they hold now that nothing more is
  // recorded; a flush later finds them in the buffer.
  std::vector<scoped_refptr<SingleThreadTaskRunner>> runners;
  for (const auto& [message_loop, runner] : thread_message_loops_) runners.push_back(runner);
  const int generation = generation_.load(std::memory_order_relaxed);
  {
    AutoUnlock unlocked(lock_);
    for (EnabledStateObserver* observer : observer_list) observer->OnTraceLogDisabled();
    PostFlushToThreads(generation, runners);
  }
  dispatching_to_observer_list_ = false;
}

void TraceLog::WaitSamplingEventForTesting() {
  TraceSamplingThread* sampling_thread = nullptr;
  {
    AutoLock locked(lock_);
    sampling_thread = sampling_thread_.get();
  }
  if (sampling_thread) sampling_thread->WaitForSampleForTesting();
}

bool TraceLog::IsEnabled() {
  AutoLock locked(lock_);
  return mode_ != DISABLED;
}

TraceLog::Mode TraceLog::mode() {
  AutoLock locked(lock_);
  return mode_;
}

TraceConfig TraceLog::GetCurrentTraceConfig() {
  AutoLock locked(lock_);
  return trace_config_;
}

int TraceLog::GetNumTracesRecorded() {
  AutoLock locked(lock_);
  return mode_ == DISABLED ? -1 : num_traces_recorded_;
}

void TraceLog::AddEnabledStateObserver(EnabledStateObserver* observer) {
  AutoLock locked(lock_);
  enabled_state_observer_list_.push_back(observer);
}

void TraceLog::RemoveEnabledStateObserver(EnabledStateObserver* observer) {
  AutoLock locked(lock_);
  for (auto it = enabled_state_observer_list_.begin(); it != enabled_state_observer_list_.end(); ++it) {
    if (*it == observer) {
      enabled_state_observer_list_.erase(it);
      return;
    }
  }
}

bool TraceLog::HasEnabledStateObserver(EnabledStateObserver* observer) {
  AutoLock locked(lock_);
  for (EnabledStateObserver* registered : enabled_state_observer_list_) {
    if (registered == observer) return true;
  }
  return false;
}

void TraceLog::SetEventCallbackEnabled(const TraceConfig& config, EventCallback callback) {
  AutoLock locked(lock_);
  event_callback_ = callback;
  event_callback_trace_config_ = config;
  UpdateCategoryGroupEnabledFlags();
}

void TraceLog::SetEventCallbackDisabled() {
  AutoLock locked(lock_);
  event_callback_ = nullptr;
  UpdateCategoryGroupEnabledFlags();
}

TraceEvent* TraceLog::AddEventToThreadSharedChunkWhileLocked(TraceEventHandle* handle, bool check_buffer_is_full) {
  if (thread_shared_chunk_ && thread_shared_chunk_->IsFull()) {
    logged_events_->ReturnChunk(thread_shared_chunk_index_, std::move(thread_shared_chunk_));
  }
  if (!thread_shared_chunk_) {
    thread_shared_chunk_ = logged_events_->GetChunk(&thread_shared_chunk_index_);
    if (check_buffer_is_full) CheckIfBufferIsFullWhileLocked();
  }
  if (!thread_shared_chunk_) return nullptr;
  size_t event_index = 0;
  TraceEvent* trace_event = thread_shared_chunk_->AddTraceEvent(&event_index);
  if (trace_event && handle) {
    handle->chunk_seq = thread_shared_chunk_->seq();
    handle->chunk_index = static_cast<uint16_t>(thread_shared_chunk_index_);
    handle->event_index = static_cast<uint16_t>(event_index);
  }
  return trace_event;
}

void TraceLog::CheckIfBufferIsFullWhileLocked() {
  if (logged_events_->IsFull() && buffer_limit_reached_timestamp_.is_null()) {
    buffer_limit_reached_timestamp_ = TraceTicks::Now();
  }
}

void TraceLog::AddMetadataEventsWhileLocked() {
  InitializeMetadataEvent(AddEventToThreadSharedChunkWhileLocked(nullptr, false), 0, "num_cpus", "number",
                          TRACE_VALUE_TYPE_INT, static_cast<unsigned long long>(SysInfo::NumberOfProcessors()));
  const int current_thread_id = CurrentThreadId();
  if (process_sort_index_ != 0) {
    InitializeMetadataEvent(AddEventToThreadSharedChunkWhileLocked(nullptr, false), current_thread_id,
                            "process_sort_index", "sort_index", TRACE_VALUE_TYPE_INT,
                            static_cast<unsigned long long>(process_sort_index_));
  }
  const auto add_string = [&](int thread_id, const char* metadata_name, const char* arg_name,
                              const std::string& text) {
    TraceEvent::TraceValue value;
    value.as_string = text.c_str();
    InitializeMetadataEvent(AddEventToThreadSharedChunkWhileLocked(nullptr, false), thread_id, metadata_name,
                            arg_name, TRACE_VALUE_TYPE_STRING, value.as_uint);
  };
  if (!process_name_.empty()) add_string(current_thread_id, "process_name", "name", process_name_);
  if (!process_labels_.empty()) {
    std::string labels;
    for (const auto& [label_id, label] : process_labels_) {
      if (!labels.empty()) labels += ',';
      labels += label;
    }
    add_string(current_thread_id, "process_labels", "labels", labels);
  }
  for (const auto& [thread_id, sort_index] : thread_sort_indices_) {
    if (sort_index == 0) continue;
    InitializeMetadataEvent(AddEventToThreadSharedChunkWhileLocked(nullptr, false), thread_id,
                            "thread_sort_index", "sort_index", TRACE_VALUE_TYPE_INT,
                            static_cast<unsigned long long>(sort_index));
  }
  AutoLock thread_info_locked(thread_info_lock_);
  for (const auto& [thread_id, name] : thread_names_) {
    if (!name.empty()) add_string(thread_id, "thread_name", "name", name);
  }
  if (!buffer_limit_reached_timestamp_.is_null()) {
    InitializeMetadataEvent(AddEventToThreadSharedChunkWhileLocked(nullptr, false), 0, "trace_buffer_overflowed",
                            "overflowed_at_ts", TRACE_VALUE_TYPE_INT,
                            static_cast<unsigned long long>(buffer_limit_reached_timestamp_.ToInternalValue()));
  }
}

TimeDelta TraceLog::ThreadNow() const { return ThreadCpuNow(); }

void TraceLog::SetWatchEvent(const std::string& category_name, const std::string& event_name,
                             const WatchEventCallback& callback) {
  const unsigned char* category = GetCategoryGroupEnabled(category_name.c_str());
  AutoLock locked(lock_);
  watch_event_name_ = event_name;
  watch_event_callback_ = callback;
  watch_category_.store(category, std::memory_order_relaxed);
}

void TraceLog::CancelWatchEvent() {
  AutoLock locked(lock_);
  ClearWatchEventWhileLocked();
}

void TraceLog::ClearWatchEventWhileLocked() {
  watch_category_.store(nullptr, std::memory_order_relaxed);
  watch_event_name_.clear();
  watch_event_callback_.Reset();
}

void TraceLog::SetProcessName(const std::string& process_name) {
  AutoLock locked(lock_);
  process_name_ = process_name;
}

void TraceLog::UpdateProcessLabel(int label_id, const std::string& current_label) {
  if (current_label.empty()) return RemoveProcessLabel(label_id);
  AutoLock locked(lock_);
  process_labels_[label_id] = current_label;
}

void TraceLog::RemoveProcessLabel(int label_id) {
  AutoLock locked(lock_);
  process_labels_.erase(label_id);
}

void TraceLog::SetProcessSortIndex(int sort_index) {
  AutoLock locked(lock_);
  process_sort_index_ = sort_index;
}

void TraceLog::SetThreadSortIndex(int thread_id, int sort_index) {
  AutoLock locked(lock_);
  thread_sort_indices_[thread_id] = sort_index;
}

void TraceLog::UpdateThreadName(int thread_id) {
  // The registry's lock is taken only when some name changed since this
  // thread last looked: every event of every thread passes here.
  ThreadIdNameManager* names_registry = ThreadIdNameManager::GetInstance();
  const uint64_t name_changes = names_registry->name_changes();
  if (name_changes == t_seen_name_changes) return;
  t_seen_name_changes = name_changes;
  const char* new_name = names_registry->GetName(thread_id);
  if (!new_name || !*new_name || new_name == t_current_thread_name) return;
  t_current_thread_name = new_name;
  AutoLock thread_info_locked(thread_info_lock_);
  std::string& names = thread_names_[thread_id];
  if (names.empty()) {
    names = new_name;
    return;
  }
  // A thread renamed keeps every name it had, comma-separated.
  size_t start = 0;
  while (start <= names.size()) {
    const size_t end = names.find(',', start);
    const std::string existing = names.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (existing == new_name) return;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  names.append(",").append(new_name);
}

std::string TraceLog::GetThreadName(int thread_id) {
  AutoLock thread_info_locked(thread_info_lock_);
  auto it = thread_names_.find(thread_id);
  return it == thread_names_.end() ? std::string() : it->second;
}

TraceEventHandle TraceLog::AddTraceEvent(char phase, const unsigned char* category_group_enabled, const char* name,
                                         unsigned long long id, int num_args, const char* const* arg_names,
                                         const unsigned char* arg_types, const unsigned long long* arg_values,
                                         const scoped_refptr<ConvertableToTraceFormat>* convertable_values,
                                         unsigned char flags) {
  return AddTraceEventWithThreadIdAndTimestamp(phase, category_group_enabled, name, id,
                                               CurrentThreadId(), TraceTicks::Now(),
                                               num_args, arg_names, arg_types, arg_values, convertable_values, flags);
}

TraceEventHandle TraceLog::AddTraceEventWithThreadIdAndTimestamp(
    char phase, const unsigned char* category_group_enabled, const char* name, unsigned long long id, int thread_id,
    TraceTicks timestamp, int num_args, const char* const* arg_names, const unsigned char* arg_types,
    const unsigned long long* arg_values, const scoped_refptr<ConvertableToTraceFormat>* convertable_values,
    unsigned char flags) {
  TraceEventHandle handle;
  const unsigned char enabled = LoadEnabled(category_group_enabled);
  if (!enabled || t_in_trace_call) return handle;
  ScopedReentryFlag reentry;

  if (flags & TRACE_EVENT_FLAG_MANGLE_ID) id = MangleEventId(id);
  const TimeDelta thread_now = ThreadNow();

  // A thread with a loop records into a chunk of its own (the loop tells
  // when the thread ends, and runs the flush); others into the shared one.
  ThreadLocalEventBuffer* thread_local_event_buffer = nullptr;
  if (enabled & (ENABLED_FOR_RECORDING | ENABLED_FOR_MONITORING)) {
    thread_local_event_buffer = GetOrCreateThreadLocalEventBuffer();
  }

  if (thread_id == CurrentThreadId()) UpdateThreadName(thread_id);

  std::string console_message;
  bool buffer_full = false;
  if (enabled & (ENABLED_FOR_RECORDING | ENABLED_FOR_MONITORING)) {
    OptionalAutoLock lock(&lock_);
    TraceEvent* trace_event = nullptr;
    if (thread_local_event_buffer) {
      trace_event = thread_local_event_buffer->AddTraceEvent(&handle, &buffer_full);
    } else {
      lock.EnsureAcquired();
      trace_event = AddEventToThreadSharedChunkWhileLocked(&handle, true);
      buffer_full = logged_events_->IsFull();
    }
    if (trace_event) {
      trace_event->Initialize(thread_id, timestamp, thread_now, phase, category_group_enabled, name, id, num_args,
                              arg_names, arg_types, arg_values, convertable_values, flags);
      if (trace_options() & kInternalEchoToConsole) {
        console_message = EventToConsoleMessage(phase == TRACE_EVENT_PHASE_COMPLETE ? TRACE_EVENT_PHASE_BEGIN : phase,
                                                timestamp, trace_event);
      }
    }
  }
  if (!console_message.empty()) LOG(ERROR) << console_message;

  if (enabled & ENABLED_FOR_EVENT_CALLBACK) {
    // Called with no lock held: the callback may record events itself.
    if (EventCallback event_callback = GetEventCallback()) {
      event_callback(timestamp, phase == TRACE_EVENT_PHASE_COMPLETE ? TRACE_EVENT_PHASE_BEGIN : phase,
                     category_group_enabled, name, id, num_args, arg_names, arg_types, arg_values, flags);
    }
  }
  if (watch_category_.load(std::memory_order_relaxed) == category_group_enabled) {
    WatchEventCallback watch_event_callback;
    {
      AutoLock locked(lock_);
      if (watch_event_name_ == name) watch_event_callback = watch_event_callback_;
    }
    // With no lock held: the callback may record, or cancel the watch.
    if (!watch_event_callback.is_null()) watch_event_callback.Run();
  }
  // Read again: the callbacks may have had this thread's buffer flushed.
  if (thread_local_event_buffer && thread_local_event_buffer == thread_local_event_buffer_.Get()) {
    thread_local_event_buffer->ReportOverhead(timestamp, thread_now);
  }
  // A full buffer stops tracing; done here, with no lock held, because
  // stopping notifies the observers.
  if (buffer_full) SetDisabled();
  return handle;
}

TraceLog::ThreadLocalEventBuffer* TraceLog::GetOrCreateThreadLocalEventBuffer() {
  if (thread_blocks_message_loop_.Get()) return nullptr;
  MessageLoop* message_loop = MessageLoop::current();
  if (!message_loop) return nullptr;
  ThreadLocalEventBuffer* buffer = thread_local_event_buffer_.Get();
  if (buffer && buffer->generation() != generation_.load(std::memory_order_relaxed)) {
    // Its trace buffer was replaced: whatever it holds is dropped with it.
    delete buffer;
    buffer = nullptr;
  }
  if (buffer) return buffer;
  int generation = 0;
  scoped_refptr<SingleThreadTaskRunner> task_runner = message_loop->task_runner();
  {
    AutoLock locked(lock_);
    // While a flush waits for the threads to give their chunks back, no
    // thread takes a new one: it records into the shared chunk, which the
    // flush collects last.
    if (flush_in_progress_) return nullptr;
    generation = generation_.load(std::memory_order_relaxed);
    thread_message_loops_[message_loop] = task_runner;
  }
  buffer = new ThreadLocalEventBuffer(this, message_loop, generation);
  message_loop->AddDestructionObserver(buffer);
  // Dumped on this thread, the only one that touches the buffer's chunk.
  MemoryDumpManager::GetInstance()->RegisterDumpProvider(buffer, task_runner);
  thread_local_event_buffer_.Set(buffer);
  return buffer;
}

void TraceLog::InitializeThreadLocalEventBufferIfSupported() {
  // Nothing is made while the thread is inside the log (the buffer would
  // record the events its own making raises).
  if (t_in_trace_call) return;
  ScopedReentryFlag reentry;
  GetOrCreateThreadLocalEventBuffer();
}

void TraceLog::SetCurrentThreadBlocksMessageLoop() {
  thread_blocks_message_loop_.Set(true);
  // Gives back the chunk it holds.
  delete thread_local_event_buffer_.Get();
}

void TraceLog::FlushCurrentThread(int generation) {
  {
    AutoLock locked(lock_);
    // A late request: that flush is over (a newer buffer is being filled).
    if (generation != generation_.load(std::memory_order_relaxed)) return;
  }
  delete thread_local_event_buffer_.Get();
}

void TraceLog::PostFlushToThreads(int generation, const std::vector<scoped_refptr<SingleThreadTaskRunner>>& runners) {
  // A post that fails finds the loop being destroyed, and its buffer gone
  // or going: the loop's destruction gives the chunk back.
  for (const auto& runner : runners) {
    runner->PostTask(FROM_HERE, Bind(&TraceLog::FlushCurrentThread, Unretained(this), generation));
  }
}

TraceLog::EventCallback TraceLog::GetEventCallback() {
  AutoLock locked(lock_);
  return event_callback_;
}

TraceEvent* TraceLog::GetEventByHandleInternal(TraceEventHandle handle, OptionalAutoLock* lock) {
  if (!handle.chunk_seq) return nullptr;
  if (ThreadLocalEventBuffer* buffer = thread_local_event_buffer_.Get()) {
    if (TraceEvent* trace_event = buffer->GetEventByHandle(handle)) return trace_event;
  }
  lock->EnsureAcquired();
  if (thread_shared_chunk_ && handle.chunk_index == thread_shared_chunk_index_) {
    return handle.chunk_seq == thread_shared_chunk_->seq() ? thread_shared_chunk_->GetEventAt(handle.event_index)
                                                           : nullptr;
  }
  return logged_events_ ? logged_events_->GetEventByHandle(handle) : nullptr;
}

void TraceLog::UpdateTraceEventDuration(const unsigned char* category_group_enabled, const char* name,
                                        TraceEventHandle handle) {
  const unsigned char enabled = LoadEnabled(category_group_enabled);
  if (!enabled || t_in_trace_call) return;
  ScopedReentryFlag reentry;
  const TraceTicks now = TraceTicks::Now();
  const TimeDelta thread_now = ThreadNow();
  std::string console_message;
  if (enabled & ENABLED_FOR_RECORDING) {
    OptionalAutoLock lock(&lock_);
    TraceEvent* trace_event = GetEventByHandleInternal(handle, &lock);
    if (trace_event) trace_event->UpdateDuration(now, thread_now);
    if (trace_options() & kInternalEchoToConsole) {
      console_message = EventToConsoleMessage(TRACE_EVENT_PHASE_END, now, trace_event, category_group_enabled, name);
    }
  }
  if (!console_message.empty()) LOG(ERROR) << console_message;
  if (enabled & ENABLED_FOR_EVENT_CALLBACK) {
    // Called with no lock held: the callback may record events itself.
    if (EventCallback event_callback = GetEventCallback()) {
      event_callback(now, TRACE_EVENT_PHASE_END, category_group_enabled, name, 0, 0, nullptr, nullptr, nullptr,
                     TRACE_EVENT_FLAG_NONE);
    }
  }
}

std::string TraceLog::EventToConsoleMessage(unsigned char phase, TraceTicks timestamp, TraceEvent* trace_event,
                                            const unsigned char* category_group_enabled, const char* name) {
  if (trace_event) {
    category_group_enabled = trace_event->category_group_enabled();
    name = trace_event->name();
  }
  const int thread_id = trace_event ? trace_event->thread_id() : static_cast<int>(PlatformThread::CurrentId());
  AutoLock thread_info_locked(thread_info_lock_);
  std::stack<TraceTicks>& starts = thread_event_start_times_[thread_id];
  // An end without a begin on this thread (tracing switched on inside the
  // scope) has no start to pop and prints no duration.
  bool has_duration = false;
  TimeDelta duration;
  if (phase == TRACE_EVENT_PHASE_END && !starts.empty()) {
    duration = timestamp - starts.top();
    starts.pop();
    has_duration = true;
  }
  const std::string thread_name = thread_names_[thread_id];
  auto color = thread_colors_.find(thread_name);
  if (color == thread_colors_.end()) {
    color = thread_colors_.emplace(thread_name, static_cast<int>(thread_colors_.size() % 6) + 1).first;
  }
  std::string log = StringPrintf("%s: \x1b[0;3%dm", thread_name.c_str(), color->second);
  for (size_t i = 0; i < starts.size(); ++i) log.append("| ");
  log.append(name ? name : "");
  log.append("[");
  log.append(GetCategoryGroupName(category_group_enabled));
  log.append("]");
  if (trace_event && trace_event->arg_name(0) && phase != TRACE_EVENT_PHASE_END) {
    log.append(", {");
    for (int i = 0; i < TraceEvent::kMaxArgs && trace_event->arg_name(i); ++i) {
      if (i > 0) log.append(", ");
      log.append(trace_event->arg_name(i));
      log.append(":");
      if (trace_event->arg_type(i) == TRACE_VALUE_TYPE_CONVERTABLE) {
        if (trace_event->convertable_value(i)) trace_event->convertable_value(i)->AppendAsTraceFormat(&log);
      } else {
        TraceEvent::AppendValueAsJSON(trace_event->arg_type(i), trace_event->arg_value(i), &log);
      }
    }
    log.append("}");
  }
  if (phase == TRACE_EVENT_PHASE_END && has_duration) StringAppendF(&log, " (%.3f ms)", duration.InMillisecondsF());
  log.append("\x1b[0;m");
  if (phase == TRACE_EVENT_PHASE_BEGIN) starts.push(timestamp);
  return log;
}

void TraceLog::Flush(const OutputCallback& callback) {
  // This thread's own chunk goes back at once: its loop is not running
  // while it waits here. Done before waiting for another flush, which may
  // be waiting for this very thread.
  delete thread_local_event_buffer_.Get();

  int generation = 0;
  std::vector<scoped_refptr<SingleThreadTaskRunner>> runners;
  {
    AutoLock locked(lock_);
    while (flush_in_progress_) flush_cv_.Wait();
    flush_in_progress_ = true;
    generation = generation_.load(std::memory_order_relaxed);
    for (const auto& [message_loop, runner] : thread_message_loops_) runners.push_back(runner);
  }
  PostFlushToThreads(generation, runners);

  std::unique_ptr<TraceBuffer> previous;
  {
    AutoLock locked(lock_);
    // No buffer is made while the flush is in progress, so the set only
    // shrinks: each thread's buffer leaves it when it has given its chunk
    // back (asked by the flush, or because its loop went away).
    const TimeTicks deadline = TimeTicks::Now() + TimeDelta::FromMilliseconds(kThreadFlushTimeoutMs);
    while (!thread_message_loops_.empty()) {
      const TimeDelta left = deadline - TimeTicks::Now();
      if (left <= TimeDelta()) break;
      flush_cv_.TimedWait(left);
    }
    if (!thread_message_loops_.empty()) {
      LOG(WARNING) << thread_message_loops_.size()
                   << " thread(s) did not give their trace events back in time (their loops did not run);"
                      " what they still hold is lost";
    }
    // Their buffers belong to the old generation: what they still hold is
    // dropped when they next record or go away.
    thread_message_loops_.clear();
    if (thread_shared_chunk_) {
      logged_events_->ReturnChunk(thread_shared_chunk_index_, std::move(thread_shared_chunk_));
    }
    previous = std::move(logged_events_);
    generation_.fetch_add(1, std::memory_order_relaxed);
    logged_events_ = CreateTraceBuffer();
    flush_in_progress_ = false;
    flush_cv_.Broadcast();
  }
  // Converted and handed out with no lock held: the callback may record,
  // flush or switch tracing.
  constexpr size_t kPieceSize = 100 * 1024;
  std::string json;
  while (const TraceBufferChunk* chunk = previous->NextChunk()) {
    for (size_t i = 0; i < chunk->size(); ++i) {
      if (json.size() >= kPieceSize) {
        callback.Run(json, true);
        json.clear();
      }
      if (!json.empty()) json.push_back(',');
      chunk->GetEventAt(i)->AppendAsJSON(&json, process_id_);
    }
  }
  callback.Run(json, false);
}

bool TraceLog::OnMemoryDump(ProcessMemoryDump* pmd) {
  TraceEventMemoryOverhead overhead;
  overhead.Add("TraceLog", sizeof(*this));
  {
    AutoLock locked(lock_);
    if (logged_events_) logged_events_->EstimateTraceMemoryOverhead(&overhead);
    if (thread_shared_chunk_) thread_shared_chunk_->EstimateTraceMemoryOverhead(&overhead);
  }
  overhead.AddSelf();
  overhead.DumpInto("tracing/main_trace_log", pmd);
  return true;
}

}  // namespace base::trace_event
