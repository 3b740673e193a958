// The thread layer beneath base::Thread: POSIX threads, kernel thread ids,
// names and priorities.
#ifndef BASE_THREADING_PLATFORM_THREAD_H_
#define BASE_THREADING_PLATFORM_THREAD_H_

#include <pthread.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

#include "base/time/time.h"

namespace base {

// The kernel's id of a thread (gettid); 0 means no thread.
using PlatformThreadId = pid_t;
constexpr PlatformThreadId kInvalidThreadId = 0;

class PlatformThreadHandle {
 public:
  using Handle = pthread_t;
  PlatformThreadHandle() = default;
  PlatformThreadHandle(Handle handle, PlatformThreadId id) : handle_(handle), id_(id) {}

  bool is_equal(const PlatformThreadHandle& other) const {
    return pthread_equal(handle_, other.handle_) && id_ == other.id_;
  }
  bool is_null() const { return !handle_; }
  Handle platform_handle() const { return handle_; }
  PlatformThreadId id() const { return id_; }

 private:
  Handle handle_ = 0;
  PlatformThreadId id_ = kInvalidThreadId;
};

enum class ThreadPriority { BACKGROUND = 0, NORMAL = 1, DISPLAY = 2, REALTIME_AUDIO = 3 };

class PlatformThread {
 public:
  // Runs on the new thread.
  class Delegate {
   public:
    virtual void ThreadMain() = 0;

   protected:
    virtual ~Delegate() = default;
  };

  // Linux's limit for a thread's name given to the system, in bytes.
  static constexpr size_t kMaxSystemNameBytes = 15;

  static PlatformThreadId CurrentId();
  static PlatformThreadHandle CurrentHandle();
  static void YieldCurrentThread();
  // Sleeps the whole duration, resuming after signal interruptions.
  static void Sleep(TimeDelta duration);

  // Names the calling thread: the full name in the runtime's records, the
  // name cut to the system limit on a UTF-8 boundary for the kernel.
  static void SetName(const std::string& name);
  static const char* GetName();
  // The longest prefix of `name` that fits the system limit without cutting
  // a UTF-8 sequence.
  static std::string SystemThreadName(const std::string& name);

  // Creates a joinable thread; returns once the thread has published its
  // handle. On failure logs the error, leaves `thread_handle` null and
  // returns false.
  static bool Create(size_t stack_size, Delegate* delegate, PlatformThreadHandle* thread_handle);
  static bool CreateWithPriority(size_t stack_size, Delegate* delegate,
                                 PlatformThreadHandle* thread_handle, ThreadPriority priority);
  // pthread_join; failing to join is fatal.
  static void Join(PlatformThreadHandle thread_handle);
  static void SetThreadPriority(PlatformThreadHandle handle, ThreadPriority priority);
};

}  // namespace base

#endif  // BASE_THREADING_PLATFORM_THREAD_H_
