/*
 * Keeps one handle pointer per thread in a leaked thread-local slot: construction fills it, Get
 * and IsSet read it, destruction empties it. A handle must therefore be destroyed on the thread
 * that made it.
 */
#include "base/thread_task_runner_handle.h"

#include "base/lazy_instance.h"
#include "base/logging.h"
#include "base/threading/thread_local.h"

namespace base {

namespace {
LazyInstance<ThreadLocalPointer<ThreadTaskRunnerHandle>>::Leaky g_current_handle = LAZY_INSTANCE_INITIALIZER;
}  // namespace

scoped_refptr<SingleThreadTaskRunner> ThreadTaskRunnerHandle::Get() {
  ThreadTaskRunnerHandle* current = g_current_handle.Pointer()->Get();
  CHECK(current) << "this thread has no task runner";
  return current->task_runner_;
}

bool ThreadTaskRunnerHandle::IsSet() { return g_current_handle.Pointer()->Get() != nullptr; }

ThreadTaskRunnerHandle::ThreadTaskRunnerHandle(scoped_refptr<SingleThreadTaskRunner> task_runner)
    : task_runner_(std::move(task_runner)) {
  g_current_handle.Pointer()->Set(this);
}

ThreadTaskRunnerHandle::~ThreadTaskRunnerHandle() {
  // A later handle on this thread may have taken the slot; its entry is then left alone.
  if (g_current_handle.Pointer()->Get() == this) g_current_handle.Pointer()->Set(nullptr);
}

}  // namespace base
