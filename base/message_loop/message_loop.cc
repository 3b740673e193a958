/*
 * Runs the tasks posted to one thread's loop. Posts land in the locked incoming queue; the pump,
 * started by RunHandler, drives DoWork, DoDelayedWork and DoIdleWork, which move tasks through
 * three queues without a lock: ready work, delayed work and non-nestable tasks held back during a
 * nested run. RunTask executes them, with nesting disallowed meanwhile. A loop from CreateUnbound
 * accepts posts before it has a pump; BindToCurrentThread creates the pump and must come before a
 * run.
 */
#include "base/message_loop/message_loop.h"

#include <atomic>
#include <exception>

#include "base/bind.h"
#include "base/lazy_instance.h"
#include "base/logging.h"
#include "base/mac/call_with_eh_frame.h"
#include "base/message_loop/message_pump_cf_run_loop_base.h"
#include "base/metrics/histogram.h"
#include "base/metrics/statistics_recorder.h"
#include "base/profiler/task_profiler_hooks.h"
#include "base/run_loop.h"
#include "base/threading/thread_local.h"
#include "base/time/tick_clock.h"

namespace base {

namespace {

// The calling thread's bound loop.
LazyInstance<ThreadLocalPointer<MessageLoop>>::Leaky g_lazy_tls_ptr = LAZY_INSTANCE_INITIALIZER;

// Registered once, before any UI loop exists.
MessageLoop::MessagePumpFactory g_message_pump_ui_factory = nullptr;

// Destroying a task's bound values may post more tasks; this many passes
// collect them before giving up.
constexpr int kMaxDeletionPasses = 100;

// Whether loops keep a message histogram.
std::atomic<bool> g_enable_histogrammer{false};

// The message histogram's samples: one value per kind of event.
constexpr int kTaskRunEvent = 0x1;
constexpr int kTimerEvent = 0x2;
constexpr int kLeastNonZeroMessageId = 1;
constexpr int kMaxMessageId = 1099;
constexpr int kNumberOfDistinctMessagesDisplayed = 1100;

// The pair with the null text closes the table, which is passed on without a length.
const LinearHistogram::DescriptionPair kEventDescriptions[] = {
    {kTaskRunEvent, "kTaskRunEvent"},
    {kTimerEvent, "kTimerEvent"},
    {-1, nullptr},
};

}  // namespace

MessageLoop::MessageLoop(Type type) : MessageLoop(type, MessagePumpFactoryCallback()) {
  BindToCurrentThread();
}

MessageLoop::MessageLoop(MessagePumpFactoryCallback pump_factory)
    : MessageLoop(TYPE_CUSTOM, std::move(pump_factory)) {
  BindToCurrentThread();
}

// Leaves the loop unbound: posts are queued but wake nothing until BindToCurrentThread. Fields
// initialise in declaration order, so the queue must be declared before the runner built from it,
// and that runner before task_runner_.
MessageLoop::MessageLoop(Type type, MessagePumpFactoryCallback pump_factory)
    : type_(type),
      pump_factory_(std::move(pump_factory)),
      incoming_task_queue_(new internal::IncomingTaskQueue(this)),
      unbound_task_runner_(new internal::MessageLoopTaskRunner(incoming_task_queue_)),
      task_runner_(unbound_task_runner_) {}

MessageLoop::~MessageLoop() {
  // Destroy the pending tasks. Their bound values may post new tasks (to
  // this loop, too): keep collecting until a pass finds nothing.
  bool did_work = false;
  // Take one queued task A whose bound value posts B when destroyed. Pass 1 reloads A and deletes
  // it, which queues B; pass 2 does the same with B; pass 3 finds nothing and ends the loop.
  // Posting must still work here, so the queue is cut off later.
  for (int i = 0; i < kMaxDeletionPasses; ++i) {
    DeletePendingTasks();
    ReloadWorkQueue();
    did_work = DeletePendingTasks();
    if (!did_work) break;
  }
  if (did_work) LOG(WARNING) << "tasks kept posting tasks while the loop was being destroyed";

  FOR_EACH_OBSERVER(DestructionObserver, destruction_observers_, WillDestroyCurrentMessageLoop());

  thread_task_runner_handle_.reset();
  // From here every post fails.
  incoming_task_queue_->WillDestroyCurrentMessageLoop();
  // The queue is counted and another holder may keep it longer than the loop, so its pointer to
  // this loop is cleared first.
  incoming_task_queue_ = nullptr;
  unbound_task_runner_ = nullptr;
  task_runner_ = nullptr;

  // Another loop may have replaced this one on the thread; its entry is left alone.
  if (current() == this) g_lazy_tls_ptr.Pointer()->Set(nullptr);
  // Posts made while the tasks were deleted could still wake the pump, so it goes after the queue
  // has let go of this loop.
  pump_.reset();
}

std::unique_ptr<MessageLoop> MessageLoop::CreateUnbound(Type type, MessagePumpFactoryCallback pump_factory) {
  // MessageLoopForIO::current() finds its loop by dynamic_cast and stops the process on a plain
  // MessageLoop, so this case needs the derived class.
  if (type == TYPE_IO && pump_factory.is_null()) {
    return std::unique_ptr<MessageLoop>(new MessageLoopForIO(MessageLoopForIO::Unbound()));
  }
  return std::unique_ptr<MessageLoop>(new MessageLoop(type, std::move(pump_factory)));
}

scoped_ptr<MessagePump> MessageLoop::CreateMessagePumpForType(Type type) {
  switch (type) {
    case TYPE_IO:
      return scoped_ptr<MessagePump>(new MessagePumpIOSForIO());
    case TYPE_UI:
      if (g_message_pump_ui_factory) return g_message_pump_ui_factory();
      return MessagePumpMac::Create();
    case TYPE_DEFAULT:
    case TYPE_CUSTOM:
      break;
  }
  return scoped_ptr<MessagePump>(new MessagePumpCFRunLoop());
}

bool MessageLoop::InitMessagePumpForUIFactory(MessagePumpFactory factory) {
  // The first non-null factory wins. Passing null returns true but leaves the slot open for a
  // later call.
  if (g_message_pump_ui_factory) return false;
  g_message_pump_ui_factory = factory;
  return true;
}

MessageLoop* MessageLoop::current() { return g_lazy_tls_ptr.Pointer()->Get(); }

void MessageLoop::BindToCurrentThread() {
  CHECK(!pump_) << "a message loop binds once";
  pump_ = pump_factory_.is_null() ? CreateMessagePumpForType(type_) : pump_factory_.Run();
  if (tick_clock_) pump_->SetTickClock(tick_clock_);
  // Binding a second loop on a thread simply replaces the first.
  g_lazy_tls_ptr.Pointer()->Set(this);

  // Needs the pump in place: if tasks were posted before binding, this calls ScheduleWork at once,
  // which dereferences pump_.
  incoming_task_queue_->StartScheduling();
  unbound_task_runner_->BindToCurrentThread();
  unbound_task_runner_ = nullptr;
  thread_task_runner_handle_.reset();
  thread_task_runner_handle_ = std::make_unique<ThreadTaskRunnerHandle>(task_runner_);
}

// The loop, the queue that stamps run times and the pump must read one clock, or delayed tasks
// come due at the wrong moment. Before binding there is no pump yet; BindToCurrentThread passes
// the clock on.
void MessageLoop::SetTickClockForTesting(TickClock* tick_clock) {
  tick_clock_ = tick_clock;
  incoming_task_queue_->SetTickClock(tick_clock);
  if (pump_) pump_->SetTickClock(tick_clock);
}

TimeTicks MessageLoop::Now() { return tick_clock_ ? tick_clock_->NowTicks() : TimeTicks::Now(); }

void MessageLoop::AddDestructionObserver(DestructionObserver* destruction_observer) {
  destruction_observers_.AddObserver(destruction_observer);
}

void MessageLoop::RemoveDestructionObserver(DestructionObserver* destruction_observer) {
  destruction_observers_.RemoveObserver(destruction_observer);
}

void MessageLoop::AddTaskObserver(TaskObserver* task_observer) { task_observers_.AddObserver(task_observer); }

void MessageLoop::RemoveTaskObserver(TaskObserver* task_observer) {
  task_observers_.RemoveObserver(task_observer);
}

void MessageLoop::Run() {
  RunLoop run_loop;
  run_loop.Run();
}

void MessageLoop::RunUntilIdle() {
  RunLoop run_loop;
  run_loop.RunUntilIdle();
}

void MessageLoop::QuitWhenIdle() {
  // DoIdleWork acts on this flag, so ready tasks run before the loop quits. Outside a run the call
  // does nothing.
  if (run_loop_) run_loop_->quit_when_idle_received_ = true;
}

void MessageLoop::QuitNow() {
  if (run_loop_) pump_->Quit();
}

// Looks up the loop when the closure runs, so it quits the loop of the thread it runs on, which
// must have one bound.
static void QuitCurrentWhenIdle() { MessageLoop::current()->QuitWhenIdle(); }

Closure MessageLoop::QuitWhenIdleClosure() { return Bind(&QuitCurrentWhenIdle); }

// The outermost run has depth 1, so a nested run starts at 2.
bool MessageLoop::IsNested() const { return run_loop_ && run_loop_->run_depth_ > 1; }

void MessageLoop::SetNestableTasksAllowed(bool allowed) {
  if (allowed) {
    // Kick the pump: tasks may have been held back while not allowed.
    pump_->ScheduleWork();
  }
  // RunTask clears this flag while a task runs. A nested run started by that task needs it true,
  // since DoWork and DoDelayedWork otherwise return at once.
  nestable_tasks_allowed_ = allowed;
}

void MessageLoop::SetTimerSlack(TimerSlack timer_slack) { pump_->SetTimerSlack(timer_slack); }

// Reached from posting threads through the incoming queue, which holds its loop lock meanwhile and
// makes no such call before StartScheduling, when pump_ may still be null.
void MessageLoop::ScheduleWork() { pump_->ScheduleWork(); }

// static
void MessageLoop::EnableHistogrammer(bool enable_histogrammer) {
  g_enable_histogrammer.store(enable_histogrammer, std::memory_order_relaxed);
}

// static
bool MessageLoop::IsHistogrammerEnabled() { return g_enable_histogrammer.load(std::memory_order_relaxed); }

void MessageLoop::StartHistogrammer() {
  // Tested at the start of each run, so enabling histograms later takes effect at the next run,
  // and an existing histogram is kept.
  if (!IsHistogrammerEnabled() || message_histogram_ || !StatisticsRecorder::IsActive()) return;
  message_histogram_ = LinearHistogram::FactoryGetWithRangeDescription(
      "MsgLoop:" + thread_name_, kLeastNonZeroMessageId, kMaxMessageId, kNumberOfDistinctMessagesDisplayed,
      HistogramBase::kHexRangePrintingFlag, kEventDescriptions);
}

void MessageLoop::RunHandler() {
  StartHistogrammer();
  // The run's own time is excluded from the enclosing task's profile.
  auto* profiler = tracked_objects::GetTaskProfilerHooks();
  if (profiler) profiler->RunLoopWillRun();
  pump_->Run(this);
  if (profiler) profiler->RunLoopDidRun();
}

bool MessageLoop::ProcessNextDelayedNonNestableTask() {
  // Runs one held-back task per call, and just in the outermost run; at depth 2 the tasks stay
  // queued.
  if (run_loop_->run_depth_ != 1) return false;
  if (deferred_non_nestable_work_queue_.empty()) return false;
  PendingTask pending_task = std::move(deferred_non_nestable_work_queue_.front());
  deferred_non_nestable_work_queue_.pop();
  RunTask(pending_task);
  return true;
}

void MessageLoop::RunTask(const PendingTask& pending_task) {
  nestable_tasks_allowed_ = false;
  if (message_histogram_) message_histogram_->Add(kTaskRunEvent);
  FOR_EACH_OBSERVER(TaskObserver, task_observers_, WillProcessTask(pending_task));
  // A task left halfway by an exception leaves this loop (nestable tasks
  // disallowed) and whatever the task was updating broken: the process
  // stops, naming where the task came from.
  try {
    task_annotator_.RunTask("MessageLoop::PostTask", "MessageLoop::RunTask", pending_task);
  } catch (const std::exception& e) {
    mac::StopOnEscapedException("a task posted from " + pending_task.posted_from.ToString(), &e);
  } catch (...) {
    mac::StopOnEscapedException("a task posted from " + pending_task.posted_from.ToString(), nullptr);
  }
  // Observers see this call after the task has returned; an escaped exception stops the process
  // before it.
  FOR_EACH_OBSERVER(TaskObserver, task_observers_, DidProcessTask(pending_task));
  nestable_tasks_allowed_ = true;
}

// Returns whether the task ran. At depth 2, a non-nestable A followed by a nestable B gives false
// for A, so DoWork goes on and runs B; A waits until DoIdleWork is called at depth 1.
bool MessageLoop::DeferOrRunPendingTask(PendingTask pending_task) {
  if (pending_task.nestable || run_loop_->run_depth_ == 1) {
    RunTask(pending_task);
    return true;
  }
  // Not allowed to run inside a nested run: later, at the outer level.
  deferred_non_nestable_work_queue_.push(std::move(pending_task));
  return false;
}

void MessageLoop::AddToDelayedWorkQueue(PendingTask pending_task) { delayed_work_queue_.push(std::move(pending_task)); }

bool MessageLoop::DeletePendingTasks() {
  bool did_work = !work_queue_.empty();
  while (!work_queue_.empty()) {
    // A task without a run time dies at the end of this turn. Whatever its bound values post goes
    // to the incoming queue, not to this one, so the loop ends.
    PendingTask pending_task = std::move(work_queue_.front());
    work_queue_.pop();
    if (!pending_task.delayed_run_time.is_null()) {
      // Delayed tasks are deleted in run-time order below.
      AddToDelayedWorkQueue(std::move(pending_task));
    }
  }
  did_work |= !deferred_non_nestable_work_queue_.empty();
  while (!deferred_non_nestable_work_queue_.empty()) deferred_non_nestable_work_queue_.pop();
  did_work |= !delayed_work_queue_.empty();
  while (!delayed_work_queue_.empty()) delayed_work_queue_.pop();
  return did_work;
}

void MessageLoop::ReloadWorkQueue() {
  // The queue swaps its contents with work_queue_, so a non-empty one would send older tasks back
  // behind newer posts.
  if (work_queue_.empty()) incoming_task_queue_->ReloadWorkQueue(&work_queue_);
}

// Runs at most one task and returns true if it did. The pump has to call again after true: a post
// made while a wake-up is outstanding does not wake it, and just the reload that finds nothing
// clears that mark.
bool MessageLoop::DoWork() {
  if (!nestable_tasks_allowed_) return false;
  for (;;) {
    ReloadWorkQueue();
    if (work_queue_.empty()) return false;
    PendingTask pending_task = std::move(work_queue_.front());
    work_queue_.pop();
    // Even a delayed task that is already due is not run here; it goes to the delayed queue, from
    // which DoDelayedWork takes it.
    if (!pending_task.delayed_run_time.is_null()) {
      TimeTicks delayed_run_time = pending_task.delayed_run_time;
      // Copied before the move below empties pending_task, to recognise the task if it lands on
      // top.
      Closure task = pending_task.task;
      AddToDelayedWorkQueue(std::move(pending_task));
      // A new top re-arms the pump's timer.
      if (delayed_work_queue_.top().task.Equals(task)) pump_->ScheduleDelayedWork(delayed_run_time);
    } else {
      if (DeferOrRunPendingTask(std::move(pending_task))) return true;
    }
  }
}

bool MessageLoop::DoDelayedWork(TimeTicks* next_delayed_work_time) {
  if (!nestable_tasks_allowed_ || delayed_work_queue_.empty()) {
    // A null time reports no delayed work to wait for, and clearing recent_time_ forces a fresh
    // clock reading next time.
    recent_time_ = *next_delayed_work_time = TimeTicks();
    return false;
  }

  // While the loop is behind, the clock is read only when the top task is
  // not yet known to be due.
  TimeTicks next_run_time = delayed_work_queue_.top().delayed_run_time;
  // With tasks due at 10, 20 and 30 and a clock at 25, the first call reads the clock and runs the
  // first task. The second runs its task on the stored 25, and the third reads the clock again
  // because 30 is later.
  if (next_run_time > recent_time_) {
    recent_time_ = Now();
    if (next_run_time > recent_time_) {
      *next_delayed_work_time = next_run_time;
      return false;
    }
  }

  // top() returns a const reference, so moving the task out needs the cast. The pop follows at
  // once, before other code can see the emptied entry.
  PendingTask pending_task = std::move(const_cast<PendingTask&>(delayed_work_queue_.top()));
  delayed_work_queue_.pop();
  if (!delayed_work_queue_.empty()) *next_delayed_work_time = delayed_work_queue_.top().delayed_run_time;
  return DeferOrRunPendingTask(std::move(pending_task));
}

bool MessageLoop::DoIdleWork() {
  // Held-back tasks come before the quit check, so at depth 1 a quit when idle waits until they
  // have all run.
  if (ProcessNextDelayedNonNestableTask()) return true;
  if (run_loop_->quit_when_idle_received_) pump_->Quit();
  return false;
}

// MessageLoopForIO ------------------------------------------------------------

MessageLoopForIO* MessageLoopForIO::current() {
  // IO loops are made as MessageLoopForIO (directly or by CreateUnbound).
  auto* loop = dynamic_cast<MessageLoopForIO*>(MessageLoop::current());
  CHECK(loop) << "the current loop is not an IO loop";
  return loop;
}

bool MessageLoopForIO::IsCurrent() {
  MessageLoop* loop = MessageLoop::current();
  // Tests the type and tolerates a thread without a loop, so callers can ask here before using
  // current(), which stops the process.
  return loop && loop->IsType(TYPE_IO);
}

// The cast is unchecked and relies on the loop having the pump that CreateMessagePumpForType makes
// for TYPE_IO.
MessagePumpIOSForIO* MessageLoopForIO::io_pump() { return static_cast<MessagePumpIOSForIO*>(pump()); }

bool MessageLoopForIO::WatchFileDescriptor(int fd, bool persistent, Mode mode, FileDescriptorWatcher* controller,
                                           Watcher* delegate) {
  // The mode crosses as a plain int, so the values of Mode must agree with those the pump expects.
  return io_pump()->WatchFileDescriptor(fd, persistent, static_cast<int>(mode), controller, delegate);
}

void MessageLoopForIO::AddIOObserver(IOObserver* io_observer) { io_pump()->AddIOObserver(io_observer); }

void MessageLoopForIO::RemoveIOObserver(IOObserver* io_observer) { io_pump()->RemoveIOObserver(io_observer); }

}  // namespace base
