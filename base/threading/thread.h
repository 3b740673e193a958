// A named worker thread running one message loop. Start, StopSoon and Stop
// are called on the owning thread; the loop runs on the new thread.
#ifndef BASE_THREADING_THREAD_H_
#define BASE_THREADING_THREAD_H_

#include <atomic>
#include <memory>
#include <string>

#include "base/callback.h"
#include "base/message_loop/message_loop.h"
#include "base/message_loop/message_pump.h"
#include "base/single_thread_task_runner.h"
#include "base/synchronization/lock.h"
#include "base/synchronization/waitable_event.h"
#include "base/threading/platform_thread.h"

namespace base {

class Thread : PlatformThread::Delegate {
 public:
  struct Options {
    Options() = default;
    Options(MessageLoop::Type type, size_t size) : message_loop_type(type), stack_size(size) {}

    MessageLoop::Type message_loop_type = MessageLoop::TYPE_DEFAULT;
    TimerSlack timer_slack = TIMER_SLACK_NONE;
    // Makes the loop's pump (the loop is then custom); null: by type.
    MessageLoop::MessagePumpFactoryCallback message_pump_factory;
    // 0: the system's default.
    size_t stack_size = 0;
    ThreadPriority priority = ThreadPriority::NORMAL;
  };

  explicit Thread(const std::string& name);
  // Stops the thread (see Stop).
  ~Thread() override;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  bool Start();
  // Returns once the thread exists; its loop accepts tasks at once (they run
  // after it binds). False when the thread could not be created (logged);
  // the object stays unstarted.
  bool StartWithOptions(const Options& options);
  // Blocks until the loop runs (tests and callers that need a bound loop).
  bool WaitUntilThreadStarted() const;

  // Lets the queued immediate tasks run, then ends the loop; delayed tasks
  // not yet due are destroyed on the thread. Called twice, posts once.
  void StopSoon();
  // StopSoon, then waits for the thread to end. Harmless when not started or
  // already stopped. Called on the thread itself (its last owner released it
  // from one of its own tasks) a thread cannot wait for itself: the loop is
  // asked to stop, the platform thread is detached, and the thread finishes
  // on its own once the current task returns, without touching this object
  // again (which may be destroyed by then); the object at once reads as
  // stopped, with no loop, and may be started again.
  void Stop();

  MessageLoop* message_loop() const { return message_loop_.load(std::memory_order_acquire); }
  scoped_refptr<SingleThreadTaskRunner> task_runner() const {
    MessageLoop* loop = message_loop();
    return loop ? loop->task_runner() : nullptr;
  }
  const std::string& thread_name() const { return name_; }
  PlatformThreadId GetThreadId() const;
  bool IsRunning() const;

 protected:
  // On the new thread, before the loop runs / after it ended.
  virtual void Init() {}
  virtual void Run(MessageLoop* message_loop);
  virtual void CleanUp() {}

  void ThreadMain() override;

 private:
  friend void ThreadQuitHelper();

  // Shared between this object and its running thread, so the thread can
  // learn that it was released from inside its own loop.
  struct Shared {
    Lock lock;
    bool owner_gone = false;
  };

  bool stopping_ = false;
  bool running_ = false;
  mutable Lock running_lock_;
  PlatformThreadHandle thread_;
  mutable Lock thread_lock_;
  // Created by the starter; deleted by the thread when its loop ends.
  std::atomic<MessageLoop*> message_loop_{nullptr};
  TimerSlack message_loop_timer_slack_ = TIMER_SLACK_NONE;
  const std::string name_;
  // Present once started; signalled when the loop runs.
  std::unique_ptr<WaitableEvent> start_event_;
  std::shared_ptr<Shared> shared_;
};

// The task StopSoon posts: the current loop quits when idle.
void ThreadQuitHelper();

}  // namespace base

#endif  // BASE_THREADING_THREAD_H_
