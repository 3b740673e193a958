#include "base/threading/thread.h"

#include "base/bind.h"
#include "base/location.h"
#include "base/logging.h"

namespace base {

void ThreadQuitHelper() { MessageLoop::current()->QuitWhenIdle(); }

Thread::Thread(const std::string& name) : name_(name) {}

Thread::~Thread() { Stop(); }

bool Thread::Start() { return StartWithOptions(Options()); }

bool Thread::StartWithOptions(const Options& options) {
  if (start_event_) return false;  // already started
  MessageLoop::Type type = options.message_loop_type;
  if (!options.message_pump_factory.is_null()) type = MessageLoop::TYPE_CUSTOM;
  message_loop_timer_slack_ = options.timer_slack;

  std::unique_ptr<MessageLoop> message_loop = MessageLoop::CreateUnbound(type, options.message_pump_factory);
  message_loop_.store(message_loop.get(), std::memory_order_release);
  start_event_ = std::make_unique<WaitableEvent>(true, false);
  shared_ = std::make_shared<Shared>();

  {
    AutoLock lock(thread_lock_);
    bool created = options.priority == ThreadPriority::NORMAL
                       ? PlatformThread::Create(options.stack_size, this, &thread_)
                       : PlatformThread::CreateWithPriority(options.stack_size, this, &thread_, options.priority);
    if (!created) {
      message_loop_.store(nullptr, std::memory_order_release);
      start_event_.reset();
      shared_.reset();
      return false;  // the loop is deleted here, on the starting thread
    }
  }
  // The thread owns the loop from now on and deletes it when it ends.
  (void)message_loop.release();
  return true;
}

bool Thread::WaitUntilThreadStarted() const {
  if (!start_event_) return false;
  start_event_->Wait();
  return true;
}

void Thread::StopSoon() {
  MessageLoop* loop = message_loop();
  if (stopping_ || !loop) return;
  stopping_ = true;
  loop->task_runner()->PostTask(FROM_HERE_WITH_EXPLICIT_FUNCTION("StopSoon"), Bind(&ThreadQuitHelper));
}

void Thread::Stop() {
  if (!start_event_) return;
  StopSoon();

  PlatformThreadHandle thread;
  {
    AutoLock lock(thread_lock_);
    thread = thread_;
    thread_ = PlatformThreadHandle();
  }
  if (thread.id() == PlatformThread::CurrentId()) {
    // Released from inside its own loop: joining itself would deadlock. The
    // thread finishes once the current task returns and must not touch this
    // object afterwards.
    {
      AutoLock lock(shared_->lock);
      shared_->owner_gone = true;
    }
    // This object may outlive the call: it lets go of the loop, which the
    // thread deletes when the current task returns, and reads as stopped.
    message_loop_.store(nullptr, std::memory_order_release);
    {
      AutoLock lock(running_lock_);
      running_ = false;
    }
    pthread_detach(thread.platform_handle());
  } else {
    PlatformThread::Join(thread);
  }
  start_event_.reset();
  shared_.reset();
  stopping_ = false;
}

PlatformThreadId Thread::GetThreadId() const {
  AutoLock lock(thread_lock_);
  return thread_.id();
}

bool Thread::IsRunning() const {
  if (message_loop() && !stopping_) return true;
  AutoLock lock(running_lock_);
  return running_;
}

void Thread::Run(MessageLoop* message_loop) { message_loop->Run(); }

void Thread::ThreadMain() {
  // Copies taken while this object is certainly alive: the owner waits in
  // StartWithOptions until the handle is published, and a self-release can
  // only happen from a task run below.
  std::shared_ptr<Shared> shared = shared_;
  MessageLoop* loop = message_loop();

  PlatformThread::SetName(name_);
  loop->BindToCurrentThread();
  loop->set_thread_name(name_);
  loop->SetTimerSlack(message_loop_timer_slack_);

  Init();
  {
    AutoLock lock(running_lock_);
    running_ = true;
  }
  start_event_->Signal();

  Run(loop);

  bool owner_gone;
  {
    AutoLock lock(shared->lock);
    owner_gone = shared->owner_gone;
  }
  if (!owner_gone) {
    {
      AutoLock lock(running_lock_);
      running_ = false;
    }
    CleanUp();
    message_loop_.store(nullptr, std::memory_order_release);
  }
  // Pending tasks are destroyed here, on this thread.
  delete loop;
}

}  // namespace base
