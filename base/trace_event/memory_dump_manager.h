#ifndef BASE_TRACE_EVENT_MEMORY_DUMP_MANAGER_H_
#define BASE_TRACE_EVENT_MEMORY_DUMP_MANAGER_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/callback.h"
#include "base/memory/ref_counted.h"
#include "base/synchronization/lock.h"
#include "base/timer/timer.h"
#include "base/trace_event/trace_log.h"

namespace base {
class SingleThreadTaskRunner;
}

namespace base::trace_event {

class MemoryDumpProvider;

enum class MemoryDumpType {
  TASK_BEGIN = 0,
  TASK_END = 1,
  PERIODIC_INTERVAL = 2,
  PERIODIC_INTERVAL_WITH_MMAPS = 3,
  EXPLICITLY_TRIGGERED = 4,
};

// The state of one memory-tracing session (nothing is kept in it yet).
class MemoryDumpSessionState : public RefCountedThreadSafe<MemoryDumpSessionState> {
 private:
  friend class RefCountedThreadSafe<MemoryDumpSessionState>;
  ~MemoryDumpSessionState() = default;
};

using MemoryDumpCallback = Callback<void(uint64_t dump_guid, bool success)>;

// Assembles global dumps across processes; the process sets none, so
// global dumps report failure.
class MemoryDumpManagerDelegate {
 public:
  virtual void RequestGlobalMemoryDump(uint64_t dump_guid, MemoryDumpType dump_type,
                                       const MemoryDumpCallback& callback) = 0;
  virtual bool IsCoordinatorProcess() const = 0;

 protected:
  virtual ~MemoryDumpManagerDelegate() = default;
};

// The process's memory-dump providers and the periodic dumps that run while
// the "disabled-by-default-memory-infra" category is traced. Created on
// first use, never destroyed; thread-safe. Its lock is never held while the
// trace log, a provider, the delegate or a callback is called (the trace
// log calls in here with its own lock released), so the two cannot
// deadlock.
class MemoryDumpManager : public TraceLog::EnabledStateObserver {
 public:
  static constexpr char kTraceCategory[] = "disabled-by-default-memory-infra";
  static constexpr int kPeriodicDumpIntervalMs = 250;
  // Every 8th periodic dump also includes the memory maps.
  static constexpr int kHeavyDumpsRate = 8;

  static MemoryDumpManager* GetInstance();

  MemoryDumpManager(const MemoryDumpManager&) = delete;
  MemoryDumpManager& operator=(const MemoryDumpManager&) = delete;

  void RegisterDumpProvider(MemoryDumpProvider* provider);
  // The provider is dumped on `task_runner` (null: on any thread).
  void RegisterDumpProvider(MemoryDumpProvider* provider,
                            const scoped_refptr<SingleThreadTaskRunner>& task_runner);
  void UnregisterDumpProvider(MemoryDumpProvider* provider);
  bool IsRegistered(MemoryDumpProvider* provider);
  // The task runner a registered provider is dumped on (null: any thread,
  // or not registered).
  scoped_refptr<SingleThreadTaskRunner> GetDumpProviderTaskRunner(MemoryDumpProvider* provider);
  // Every registered provider, in registration order.
  std::vector<MemoryDumpProvider*> GetDumpProviders();

  // Only while memory tracing is on: a new dump id, handed to the delegate;
  // without one `callback` gets (id, false). Off: nothing happens.
  void RequestGlobalDump(MemoryDumpType dump_type, const MemoryDumpCallback& callback);
  void RequestGlobalDump(MemoryDumpType dump_type);

  // Set before tracing is switched on; not owned.
  void SetDelegate(MemoryDumpManagerDelegate* delegate);
  bool IsMemoryTracingEnabled() const { return memory_tracing_enabled_.load(std::memory_order_relaxed); }
  bool IsProviderDisabled(MemoryDumpProvider* provider);
  // Whether the periodic timer runs (it runs on the thread that enabled
  // tracing, which must have a message loop).
  bool IsPeriodicDumpTimerRunning();

  void OnTraceLogEnabled() override;
  void OnTraceLogDisabled() override;

 private:
  struct ProviderInfo {
    MemoryDumpProvider* provider;
    scoped_refptr<SingleThreadTaskRunner> task_runner;
    int consecutive_failures = 0;
    bool disabled = false;
  };

  MemoryDumpManager();
  ~MemoryDumpManager() override;
  void OnPeriodicTick();

  Lock lock_;
  std::vector<ProviderInfo> dump_providers_;
  bool did_unregister_dump_provider_ = false;
  scoped_refptr<MemoryDumpSessionState> session_state_;
  MemoryDumpManagerDelegate* delegate_ = nullptr;
  std::atomic<bool> memory_tracing_enabled_{false};
  std::unique_ptr<RepeatingTimer> periodic_dump_timer_;
  uint32_t periodic_dumps_count_ = 0;
};

}  // namespace base::trace_event

#endif  // BASE_TRACE_EVENT_MEMORY_DUMP_MANAGER_H_
