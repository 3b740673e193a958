/*
 * Resolves a thread id to a name in two steps under one lock: id to pthread handle, then handle to
 * a shared string. A thread is registered first with the empty name and named later; naming an id
 * that has no handle fills the separate main-process entry instead. Changes also bump a counter
 * that readers can poll without the lock.
 */
#include "base/threading/thread_id_name_manager.h"

#include <atomic>

#include "base/lazy_instance.h"

namespace base {

namespace {
std::atomic<intptr_t> g_instance_state{0};
}  // namespace

ThreadIdNameManager* ThreadIdNameManager::GetInstance() {
  intptr_t value = g_instance_state.load(std::memory_order_acquire);
  // Above the creating marker the state word is the instance's address, so later calls end here
  // without waiting.
  if (value > internal::kLazyInstanceStateCreating) return reinterpret_cast<ThreadIdNameManager*>(value);
  if (internal::NeedsLazyInstance(&g_instance_state)) {
    auto* instance = new ThreadIdNameManager();
    internal::CompleteLazyInstance(&g_instance_state, reinterpret_cast<intptr_t>(instance), nullptr, nullptr);
    return instance;
  }
  return reinterpret_cast<ThreadIdNameManager*>(internal::WaitForInstance(&g_instance_state));
}

ThreadIdNameManager::ThreadIdNameManager() {
  main_process_name_ = new std::string();
  name_to_interned_name_[""] = main_process_name_;
}

void ThreadIdNameManager::RegisterThread(PlatformThreadHandle::Handle handle, PlatformThreadId id) {
  AutoLock locked(lock_);
  thread_id_to_handle_[id] = handle;
  thread_handle_to_interned_name_[handle] = name_to_interned_name_[""];
  name_changes_.fetch_add(1, std::memory_order_release);
}

void ThreadIdNameManager::SetName(PlatformThreadId id, const std::string& name) {
  AutoLock locked(lock_);
  // A new name inserts a null pointer here; the reference lets the next line fill that same entry.
  std::string*& interned = name_to_interned_name_[name];
  if (!interned) interned = new std::string(name);

  auto id_to_handle = thread_id_to_handle_.find(id);
  // The bump precedes the writes below, but a reader that sees it must take the lock in GetName
  // and so waits for them.
  name_changes_.fetch_add(1, std::memory_order_release);
  if (id_to_handle == thread_id_to_handle_.end()) {
    main_process_name_ = interned;
    main_process_id_ = id;
    return;
  }
  thread_handle_to_interned_name_[id_to_handle->second] = interned;
}

const char* ThreadIdNameManager::GetName(PlatformThreadId id) {
  AutoLock locked(lock_);
  if (id == main_process_id_) return main_process_name_->c_str();
  auto id_to_handle = thread_id_to_handle_.find(id);
  if (id_to_handle == thread_id_to_handle_.end()) return name_to_interned_name_[""]->c_str();
  auto handle_to_name = thread_handle_to_interned_name_.find(id_to_handle->second);
  if (handle_to_name == thread_handle_to_interned_name_.end()) return name_to_interned_name_[""]->c_str();
  return handle_to_name->second->c_str();
}

void ThreadIdNameManager::RemoveName(PlatformThreadHandle::Handle handle, PlatformThreadId id) {
  AutoLock locked(lock_);
  thread_handle_to_interned_name_.erase(handle);
  auto id_to_handle = thread_id_to_handle_.find(id);
  // If id 7 was registered again for handle B before A is removed, only A's name goes and 7 still
  // leads to B.
  if (id_to_handle != thread_id_to_handle_.end() && pthread_equal(id_to_handle->second, handle)) {
    thread_id_to_handle_.erase(id_to_handle);
  }
  name_changes_.fetch_add(1, std::memory_order_release);
}

}  // namespace base
