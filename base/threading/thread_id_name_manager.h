#ifndef BASE_THREADING_THREAD_ID_NAME_MANAGER_H_
#define BASE_THREADING_THREAD_ID_NAME_MANAGER_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "base/synchronization/lock.h"
#include "base/threading/platform_thread.h"

namespace base {

// The process-wide record of thread names, full length (the system keeps
// only a short prefix). Names are interned and never freed, so a returned
// C string stays valid for the whole process. Created on first use and never
// destroyed; every operation but name_changes() takes its lock.
class ThreadIdNameManager {
 public:
  static ThreadIdNameManager* GetInstance();

  // A new thread: its id maps to its pthread, which gets the empty name.
  void RegisterThread(PlatformThreadHandle::Handle handle, PlatformThreadId id);
  // Names a registered thread; an unregistered one (the main thread) becomes
  // the main-process name.
  void SetName(PlatformThreadId id, const std::string& name);
  // "" for an id that never registered or named itself.
  const char* GetName(PlatformThreadId id);
  // The thread ends. The id entry goes only if it still maps to this pthread
  // (the system reuses ids).
  void RemoveName(PlatformThreadHandle::Handle handle, PlatformThreadId id);

  // Grows whenever some thread's name may have changed (never 0). A reader
  // that polls names on a hot path (every trace event) reads a name again
  // only when this moved, rather than taking the lock each time.
  uint64_t name_changes() const { return name_changes_.load(std::memory_order_acquire); }

 private:
  ThreadIdNameManager();
  ~ThreadIdNameManager() = delete;

  Lock lock_;
  std::map<std::string, std::string*> name_to_interned_name_;
  std::map<PlatformThreadId, PlatformThreadHandle::Handle> thread_id_to_handle_;
  std::map<PlatformThreadHandle::Handle, std::string*> thread_handle_to_interned_name_;
  std::string* main_process_name_;
  PlatformThreadId main_process_id_ = kInvalidThreadId;
  // Bumped under the lock after every change of the tables.
  std::atomic<uint64_t> name_changes_{1};
};

}  // namespace base

#endif  // BASE_THREADING_THREAD_ID_NAME_MANAGER_H_
