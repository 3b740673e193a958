// The per-thread task loop. A MessageLoop owns a pump, an incoming task
// queue and its task runner; it runs tasks one at a time on its thread when
// the pump calls it back: immediate tasks in posting order, each delayed task
// once due, at most one immediate and one delayed task per pump work pass.
// Only posting crosses threads.
#ifndef BASE_MESSAGE_LOOP_MESSAGE_LOOP_H_
#define BASE_MESSAGE_LOOP_MESSAGE_LOOP_H_

#include <memory>
#include <string>

#include "base/callback.h"
#include "base/debug/task_annotator.h"
#include "base/memory/ref_counted.h"
#include "base/memory/scoped_ptr.h"
#include "base/message_loop/incoming_task_queue.h"
#include "base/message_loop/message_loop_task_runner.h"
#include "base/message_loop/message_pump.h"
#include "base/message_loop/message_pump_ios_for_io.h"
#include "base/metrics/histogram_base.h"
#include "base/observer_list.h"
#include "base/pending_task.h"
#include "base/single_thread_task_runner.h"
#include "base/thread_task_runner_handle.h"

namespace base {

class RunLoop;
class TickClock;

class MessageLoop : public MessagePump::Delegate {
 public:
  enum Type {
    TYPE_DEFAULT = 0,  // tasks and timers only
    TYPE_UI = 1,       // the application's UI loop pump
    TYPE_CUSTOM = 2,   // a pump made by a supplied factory
    TYPE_IO = 3,       // can also watch file descriptors
  };

  using MessagePumpFactory = scoped_ptr<MessagePump> (*)();
  using MessagePumpFactoryCallback = Callback<scoped_ptr<MessagePump>()>;

  // Constructs and binds to the calling thread at once.
  explicit MessageLoop(Type type = TYPE_DEFAULT);
  // A custom loop over the factory's pump, bound to the calling thread.
  explicit MessageLoop(MessagePumpFactoryCallback pump_factory);
  // Destroys pending tasks, tells the destruction observers, then deletes the
  // pump. On the loop's thread.
  ~MessageLoop() override;
  MessageLoop(const MessageLoop&) = delete;
  MessageLoop& operator=(const MessageLoop&) = delete;

  // A loop that is not bound yet: posting works, nothing runs until
  // BindToCurrentThread on the thread that will run it.
  static std::unique_ptr<MessageLoop> CreateUnbound(Type type, MessagePumpFactoryCallback pump_factory);
  static scoped_ptr<MessagePump> CreateMessagePumpForType(Type type);
  // Registers the pump factory for UI loops; false when one is registered.
  static bool InitMessagePumpForUIFactory(MessagePumpFactory factory);

  // Process-wide: loops that start running afterwards keep a histogram of
  // the runs they make, "MsgLoop:" and their thread name, while a
  // statistics recorder is active. Off unless switched on.
  static void EnableHistogrammer(bool enable_histogrammer);
  static bool IsHistogrammerEnabled();

  // The calling thread's bound loop, or null.
  static MessageLoop* current();

  // Called once, on the thread that will run the loop.
  void BindToCurrentThread();

  class DestructionObserver {
   public:
    virtual void WillDestroyCurrentMessageLoop() = 0;

   protected:
    virtual ~DestructionObserver() = default;
  };
  void AddDestructionObserver(DestructionObserver* destruction_observer);
  void RemoveDestructionObserver(DestructionObserver* destruction_observer);

  class TaskObserver {
   public:
    virtual void WillProcessTask(const PendingTask& pending_task) = 0;
    virtual void DidProcessTask(const PendingTask& pending_task) = 0;

   protected:
    virtual ~TaskObserver() = default;
  };
  void AddTaskObserver(TaskObserver* task_observer);
  void RemoveTaskObserver(TaskObserver* task_observer);

  // Runs until a quit; may nest.
  void Run();
  // Runs until nothing is left to do right now.
  void RunUntilIdle();
  // The innermost run ends the next time the loop has nothing to do.
  void QuitWhenIdle();
  // The pump quits at once, if the loop is running.
  void QuitNow();
  static Closure QuitWhenIdleClosure();

  void PostTask(const tracked_objects::Location& from_here, const Closure& task) {
    task_runner_->PostTask(from_here, task);
  }
  void PostDelayedTask(const tracked_objects::Location& from_here, const Closure& task, TimeDelta delay) {
    task_runner_->PostDelayedTask(from_here, task, delay);
  }

  Type type() const { return type_; }
  bool IsType(Type type) const { return type_ == type; }
  const std::string& thread_name() const { return thread_name_; }
  void set_thread_name(const std::string& thread_name) { thread_name_ = thread_name; }
  const scoped_refptr<SingleThreadTaskRunner>& task_runner() { return task_runner_; }
  bool is_running() const { return run_loop_ != nullptr; }
  bool IsNested() const;
  void SetNestableTasksAllowed(bool allowed);
  bool NestableTasksAllowed() const { return nestable_tasks_allowed_; }
  void SetTimerSlack(TimerSlack timer_slack);

  // Any thread (the incoming queue calls it with its lock held).
  void ScheduleWork();
  debug::TaskAnnotator* task_annotator() { return &task_annotator_; }
  MessagePump* pump() { return pump_.get(); }

  // Where the loop reads the time (null: TimeTicks::Now), for tests that run
  // it in virtual time. Loop thread, before tasks are posted.
  void SetTickClockForTesting(TickClock* tick_clock);

  // MessagePump::Delegate:
  bool DoWork() override;
  bool DoDelayedWork(TimeTicks* next_delayed_work_time) override;
  bool DoIdleWork() override;

 protected:
  // Constructs without binding.
  MessageLoop(Type type, MessagePumpFactoryCallback pump_factory);

 private:
  friend class RunLoop;
  friend class internal::IncomingTaskQueue;

  void RunHandler();
  // Builds the message histogram if the histogrammer is on and a registry
  // is active (once).
  void StartHistogrammer();
  bool ProcessNextDelayedNonNestableTask();
  void RunTask(const PendingTask& pending_task);
  bool DeferOrRunPendingTask(PendingTask pending_task);
  void AddToDelayedWorkQueue(PendingTask pending_task);
  bool DeletePendingTasks();
  void ReloadWorkQueue();
  TimeTicks Now();

  scoped_ptr<MessagePump> pump_;
  const Type type_;
  TaskQueue work_queue_;
  DelayedTaskQueue delayed_work_queue_;
  // The last time read by the delayed-work step; the clock is read only when
  // the top task is not yet known to be due.
  TimeTicks recent_time_;
  TaskQueue deferred_non_nestable_work_queue_;
  ObserverList<DestructionObserver> destruction_observers_;
  // False while a task runs, so a nested run inside it runs no tasks.
  bool nestable_tasks_allowed_ = true;
  MessagePumpFactoryCallback pump_factory_;
  std::string thread_name_;
  // Counted into only while a statistics recorder is active: stays null.
  HistogramBase* message_histogram_ = nullptr;
  // The innermost active run, or null.
  RunLoop* run_loop_ = nullptr;
  ObserverList<TaskObserver> task_observers_;
  debug::TaskAnnotator task_annotator_;
  scoped_refptr<internal::IncomingTaskQueue> incoming_task_queue_;
  scoped_refptr<internal::MessageLoopTaskRunner> unbound_task_runner_;
  scoped_refptr<SingleThreadTaskRunner> task_runner_;
  std::unique_ptr<ThreadTaskRunnerHandle> thread_task_runner_handle_;
  TickClock* tick_clock_ = nullptr;
};

// A loop that can watch file descriptors.
class MessageLoopForIO : public MessageLoop {
 public:
  MessageLoopForIO() : MessageLoop(TYPE_IO) {}

  // The calling thread's loop, which must be an IO loop.
  static MessageLoopForIO* current();
  static bool IsCurrent();

  using Watcher = MessagePumpIOSForIO::Watcher;
  using FileDescriptorWatcher = MessagePumpIOSForIO::FileDescriptorWatcher;
  using IOObserver = MessagePumpIOSForIO::IOObserver;
  enum Mode {
    WATCH_READ = MessagePumpIOSForIO::WATCH_READ,
    WATCH_WRITE = MessagePumpIOSForIO::WATCH_WRITE,
    WATCH_READ_WRITE = MessagePumpIOSForIO::WATCH_READ_WRITE,
  };

  bool WatchFileDescriptor(int fd, bool persistent, Mode mode, FileDescriptorWatcher* controller,
                           Watcher* delegate);
  void AddIOObserver(IOObserver* io_observer);
  void RemoveIOObserver(IOObserver* io_observer);

 private:
  friend class MessageLoop;
  struct Unbound {};
  // Not bound yet (MessageLoop::CreateUnbound).
  explicit MessageLoopForIO(Unbound) : MessageLoop(TYPE_IO, MessagePumpFactoryCallback()) {}
  MessagePumpIOSForIO* io_pump();
};

}  // namespace base

#endif  // BASE_MESSAGE_LOOP_MESSAGE_LOOP_H_
