/*
 * Creates, names, prioritises and joins POSIX threads, pairing each pthread handle with its kernel
 * thread id. Creation is a handshake: CreateThread lends its stack-held parameters to ThreadFunc,
 * which requests the priority, publishes its handle and signals, and only then does the creator
 * return. The thread's registration in ThreadIdNameManager spans ThreadMain, so names set and read
 * there belong to a registered id.
 */
#include "base/threading/platform_thread.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "base/logging.h"
#include "base/profiler/task_profiler_hooks.h"
#include "base/synchronization/waitable_event.h"
#include "base/threading/thread_id_name_manager.h"

namespace base {

namespace {

struct ThreadParams {
  PlatformThread::Delegate* delegate = nullptr;
  ThreadPriority priority = ThreadPriority::NORMAL;
  PlatformThreadHandle* handle = nullptr;
  WaitableEvent handle_set{false, false};
};

void* ThreadFunc(void* params) {
  auto* thread_params = static_cast<ThreadParams*>(params);
  // Copied out because the parameters may be gone by the time ThreadMain is called below.
  PlatformThread::Delegate* delegate = thread_params->delegate;
  if (thread_params->priority != ThreadPriority::NORMAL) {
    // Done before the signal, while the parameters are still valid, and before the delegate runs
    // any code.
    PlatformThread::SetThreadPriority(PlatformThread::CurrentHandle(), thread_params->priority);
  }
  // gettid answers only for the calling thread, which is why the new thread builds the handle and
  // not its creator.
  const PlatformThreadHandle self = PlatformThread::CurrentHandle();
  *thread_params->handle = self;
  // The creator owns the parameters and may free them once released.
  thread_params->handle_set.Signal();

  ThreadIdNameManager::GetInstance()->RegisterThread(self.platform_handle(), self.id());
  delegate->ThreadMain();
  ThreadIdNameManager::GetInstance()->RemoveName(self.platform_handle(), self.id());
  return nullptr;
}

bool CreateThread(size_t stack_size, PlatformThread::Delegate* delegate,
                  PlatformThreadHandle* thread_handle, ThreadPriority priority) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  if (stack_size > 0) pthread_attr_setstacksize(&attributes, stack_size);

  ThreadParams params;
  params.delegate = delegate;
  params.priority = priority;
  params.handle = thread_handle;

  pthread_t handle;
  int err = pthread_create(&handle, &attributes, ThreadFunc, &params);
  pthread_attr_destroy(&attributes);
  // With no thread to signal handle_set, this path must return before the wait below or it would
  // block forever.
  if (err != 0) {
    *thread_handle = PlatformThreadHandle();
    // pthread_create returns its error code instead of setting errno, which is where PLOG looks.
    errno = err;
    PLOG(ERROR) << "pthread_create";
    return false;
  }
  // The thread writes its complete handle before signalling.
  params.handle_set.Wait();
  CHECK(pthread_equal(handle, thread_handle->platform_handle()));
  return true;
}

}  // namespace

PlatformThreadId PlatformThread::CurrentId() { return static_cast<PlatformThreadId>(syscall(SYS_gettid)); }

PlatformThreadHandle PlatformThread::CurrentHandle() { return PlatformThreadHandle(pthread_self(), CurrentId()); }

void PlatformThread::YieldCurrentThread() { sched_yield(); }

void PlatformThread::Sleep(TimeDelta duration) {
  timespec sleep_time, remaining;
  sleep_time.tv_sec = static_cast<time_t>(duration.InSeconds());
  // Leaves the part below one second, since tv_nsec must stay under 1,000,000,000. For 1.5
  // seconds, tv_sec is 1 and the remaining 500,000 microseconds become 500,000,000 nanoseconds.
  duration -= TimeDelta::FromSeconds(duration.InSeconds());
  sleep_time.tv_nsec = static_cast<long>(duration.InMicroseconds() * 1000);
  while (nanosleep(&sleep_time, &remaining) == -1 && errno == EINTR) sleep_time = remaining;
}

std::string PlatformThread::SystemThreadName(const std::string& name) {
  if (name.size() <= kMaxSystemNameBytes) return name;
  // name[cut] is the first byte to be dropped, and it exists because the name is longer than the
  // limit. With 13 ASCII bytes and a 3-byte sequence, name[15] and name[14] are continuation bytes
  // and name[13] is the lead byte, so cut stops at 13 and the whole sequence goes.
  size_t cut = kMaxSystemNameBytes;
  // Back up over continuation bytes (10xxxxxx) so a sequence is not split.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut);
}

void PlatformThread::SetName(const std::string& name) {
  ThreadIdNameManager::GetInstance()->SetName(CurrentId(), name);
  if (auto* hooks = tracked_objects::GetTaskProfilerHooks()) hooks->InitializeThreadContext(name);
  // The system refuses a name over the limit instead of shortening it, so it has to be cut
  // beforehand.
  pthread_setname_np(pthread_self(), SystemThreadName(name).c_str());
}

const char* PlatformThread::GetName() { return ThreadIdNameManager::GetInstance()->GetName(CurrentId()); }

bool PlatformThread::Create(size_t stack_size, Delegate* delegate, PlatformThreadHandle* thread_handle) {
  return CreateThread(stack_size, delegate, thread_handle, ThreadPriority::NORMAL);
}

bool PlatformThread::CreateWithPriority(size_t stack_size, Delegate* delegate,
                                        PlatformThreadHandle* thread_handle, ThreadPriority priority) {
  return CreateThread(stack_size, delegate, thread_handle, priority);
}

void PlatformThread::Join(PlatformThreadHandle thread_handle) {
  CHECK_EQ(0, pthread_join(thread_handle.platform_handle(), nullptr));
}

void PlatformThread::SetThreadPriority(PlatformThreadHandle handle, ThreadPriority priority) {
  // Nice values of the thread; real-time scheduling needs privileges this
  // process does not ask for, so audio gets the strongest nice value allowed.
  int nice_value = 0;
  switch (priority) {
    case ThreadPriority::BACKGROUND:
      nice_value = 10;
      break;
    case ThreadPriority::NORMAL:
      nice_value = 0;
      break;
    case ThreadPriority::DISPLAY:
      nice_value = -6;
      break;
    case ThreadPriority::REALTIME_AUDIO:
      nice_value = -10;
      break;
  }
  // On Linux, PRIO_PROCESS with a kernel thread id affects that one thread. Lower values are
  // stronger and usually need a privilege, so a refusal is only logged and the thread carries on
  // at its old nice value.
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(handle.id()), nice_value) != 0) {
    DPLOG(ERROR) << "setpriority";
  }
}

}  // namespace base
