/*
 * Keeps the registry of memory dump providers and passes dump requests on to a delegate while
 * memory tracing is on. Enabling the trace log opens a session and, in the coordinator process,
 * starts a repeating timer whose ticks request dumps; disabling it ends both. The delegate has to
 * be set before tracing is enabled, otherwise no session starts. lock_ guards the registry, the
 * delegate pointer and the session fields, while dump requests, callbacks and the timer's start
 * and stop happen after it is released.
 */
#include "base/trace_event/memory_dump_manager.h"

#include "base/bind.h"
#include "base/single_thread_task_runner.h"
#include "base/trace_event/memory_dump_provider.h"

namespace base::trace_event {

namespace {
// Process-wide dump ids; the manager's creation takes the first.
std::atomic<uint64_t> g_next_guid{1};
}  // namespace

// static
MemoryDumpManager* MemoryDumpManager::GetInstance() {
  // Held by pointer, so no destructor runs at process exit; initialization of a function-local
  // static lets concurrent first callers share one instance.
  static MemoryDumpManager* const instance = new MemoryDumpManager;
  return instance;
}

// The counter starts at 1, so the first request draws 2 before mangling. Relaxed order is enough
// because the ids need only be unique.
MemoryDumpManager::MemoryDumpManager() { g_next_guid.fetch_add(1, std::memory_order_relaxed); }

MemoryDumpManager::~MemoryDumpManager() = default;

void MemoryDumpManager::RegisterDumpProvider(MemoryDumpProvider* provider) { RegisterDumpProvider(provider, nullptr); }

void MemoryDumpManager::RegisterDumpProvider(MemoryDumpProvider* provider,
                                             const scoped_refptr<SingleThreadTaskRunner>& task_runner) {
  AutoLock locked(lock_);
  for (const ProviderInfo& info : dump_providers_) {
    // The first registration wins: a repeated call leaves the entry as it is, even when it names
    // another task runner.
    if (info.provider == provider) return;
  }
  dump_providers_.push_back({provider, task_runner, 0, false});
}

void MemoryDumpManager::UnregisterDumpProvider(MemoryDumpProvider* provider) {
  AutoLock locked(lock_);
  for (auto it = dump_providers_.begin(); it != dump_providers_.end(); ++it) {
    if (it->provider == provider) {
      // Erasing invalidates the iterator, so the loop has to end here; registration admits no
      // duplicates, so there is no second entry to find. The flag stays untouched for an unknown
      // provider.
      dump_providers_.erase(it);
      did_unregister_dump_provider_ = true;
      return;
    }
  }
}

bool MemoryDumpManager::IsRegistered(MemoryDumpProvider* provider) {
  AutoLock locked(lock_);
  for (const ProviderInfo& info : dump_providers_) {
    if (info.provider == provider) return true;
  }
  return false;
}

// Null means either an unknown provider or one registered without a task runner; IsRegistered
// tells them apart.
scoped_refptr<SingleThreadTaskRunner> MemoryDumpManager::GetDumpProviderTaskRunner(MemoryDumpProvider* provider) {
  AutoLock locked(lock_);
  for (const ProviderInfo& info : dump_providers_) {
    if (info.provider == provider) return info.task_runner;
  }
  return nullptr;
}

// Returns a snapshot: later registrations and removals do not show in it.
std::vector<MemoryDumpProvider*> MemoryDumpManager::GetDumpProviders() {
  AutoLock locked(lock_);
  std::vector<MemoryDumpProvider*> providers;
  for (const ProviderInfo& info : dump_providers_) providers.push_back(info.provider);
  return providers;
}

bool MemoryDumpManager::IsProviderDisabled(MemoryDumpProvider* provider) {
  AutoLock locked(lock_);
  for (const ProviderInfo& info : dump_providers_) {
    if (info.provider == provider) return info.disabled;
  }
  // An unknown provider reads the same as an enabled one.
  return false;
}

void MemoryDumpManager::SetDelegate(MemoryDumpManagerDelegate* delegate) {
  AutoLock locked(lock_);
  delegate_ = delegate;
}

void MemoryDumpManager::RequestGlobalDump(MemoryDumpType dump_type, const MemoryDumpCallback& callback) {
  // With tracing off the callback is not run at all, unlike the case without a delegate, which
  // reports false.
  if (!IsMemoryTracingEnabled()) return;
  // Mangled outside the lock: the trace log is never called under it.
  const uint64_t guid = TraceLog::GetInstance()->MangleEventId(g_next_guid.fetch_add(1, std::memory_order_relaxed));
  MemoryDumpManagerDelegate* delegate = nullptr;
  {
    // Only the pointer is copied under the lock, so the delegate can call back into methods that
    // take lock_. It has to stay alive until the request returns.
    AutoLock locked(lock_);
    delegate = delegate_;
  }
  if (delegate) {
    delegate->RequestGlobalMemoryDump(guid, dump_type, callback);
  } else if (!callback.is_null()) {
    callback.Run(guid, false);
  }
}

void MemoryDumpManager::RequestGlobalDump(MemoryDumpType dump_type) {
  // With a null callback, a request that finds no delegate is dropped silently.
  RequestGlobalDump(dump_type, MemoryDumpCallback());
}

void MemoryDumpManager::OnTraceLogEnabled() {
  // Read before taking this lock: looking the category up may take the
  // trace log's lock, which is never taken inside this one.
  const unsigned char* category = TraceLog::GetCategoryGroupEnabled(kTraceCategory);
  // Loaded atomically because another thread may change the category's state byte; only its value
  // matters, so relaxed order is enough.
  const bool enabled = __atomic_load_n(category, __ATOMIC_RELAXED) != 0;
  // The dumping thread's own trace buffer registers itself as a provider:
  // made now, before this lock is taken, rather than in the middle of a dump.
  TraceLog::GetInstance()->InitializeThreadLocalEventBufferIfSupported();
  bool start_timer = false;
  {
    AutoLock locked(lock_);
    if (!enabled || !delegate_) {
      for (ProviderInfo& info : dump_providers_) info.disabled = true;
      return;
    }
    session_state_ = new MemoryDumpSessionState;
    // A new session gives providers disabled earlier another chance, with their failure count back
    // at zero.
    for (ProviderInfo& info : dump_providers_) {
      info.disabled = false;
      info.consecutive_failures = 0;
    }
    // Set after the session state is in place. The relaxed store does not publish those writes to
    // a reader that skips lock_.
    memory_tracing_enabled_.store(true, std::memory_order_relaxed);
    start_timer = delegate_->IsCoordinatorProcess();
    if (start_timer) {
      // Restarting at zero makes the first tick of each session a heavy dump.
      periodic_dumps_count_ = 0;
      periodic_dump_timer_ = std::make_unique<RepeatingTimer>();
    }
  }
  // Started outside the lock: starting posts a task.
  if (start_timer) {
    periodic_dump_timer_->Start(FROM_HERE, TimeDelta::FromMilliseconds(kPeriodicDumpIntervalMs),
                                Bind(&MemoryDumpManager::OnPeriodicTick, Unretained(this)));
  }
}

void MemoryDumpManager::OnTraceLogDisabled() {
  std::unique_ptr<RepeatingTimer> timer;
  {
    AutoLock locked(lock_);
    // Moved out under the lock so that IsPeriodicDumpTimerRunning reports false from here on,
    // while stopping and destroying the timer wait until the lock is released. It is null where no
    // periodic timer was created.
    timer = std::move(periodic_dump_timer_);
    memory_tracing_enabled_.store(false, std::memory_order_relaxed);
    session_state_ = nullptr;
  }
  if (timer) timer->Stop();
}

bool MemoryDumpManager::IsPeriodicDumpTimerRunning() {
  AutoLock locked(lock_);
  return periodic_dump_timer_ && periodic_dump_timer_->IsRunning();
}

void MemoryDumpManager::OnPeriodicTick() {
  MemoryDumpType dump_type = MemoryDumpType::PERIODIC_INTERVAL;
  {
    AutoLock locked(lock_);
    // Ticks 0, kHeavyDumpsRate, twice that and so on include the memory maps; those between are
    // light.
    if (periodic_dumps_count_ % kHeavyDumpsRate == 0) dump_type = MemoryDumpType::PERIODIC_INTERVAL_WITH_MMAPS;
    ++periodic_dumps_count_;
  }
  // Called after the scope above closes because RequestGlobalDump takes lock_ itself, and the lock
  // is not recursive.
  RequestGlobalDump(dump_type);
}

}  // namespace base::trace_event
