#include "base/debug/task_annotator.h"

#include "base/debug/alias.h"
#include "base/pending_task.h"
#include "base/profiler/task_profiler_hooks.h"
#include "base/trace_event/trace_category.h"

namespace base::debug {

namespace {
constexpr char kFlowCategory[] = "disabled-by-default-toplevel.flow";
constexpr char kTopLevelCategory[] = "toplevel";
}  // namespace

void TaskAnnotator::DidQueueTask(const char* /*queue_function*/, const PendingTask& /*pending_task*/) {
  if (trace_event::IsCategoryGroupEnabled(kFlowCategory)) {
    // A flow-begin event joins the post to the run; recorded once tracing
    // records events.
  }
}

void TaskAnnotator::RunTask(const char* /*queue_function*/, const char* /*run_function*/,
                            const PendingTask& pending_task) {
  auto* profiler = tracked_objects::GetTaskProfilerHooks();
  if (profiler) profiler->TaskWillRun(pending_task);
  if (trace_event::IsCategoryGroupEnabled(kFlowCategory) ||
      trace_event::IsCategoryGroupEnabled(kTopLevelCategory)) {
    // Flow-end and complete events around the task; recorded once tracing
    // records events.
  }

  // Where the task was posted, kept in a local the compiler cannot discard:
  // a crash dump of a crashing task shows it.
  const void* program_counter = pending_task.posted_from.program_counter();
  debug::Alias(&program_counter);

  // The loop runs its own copy of the task (moved out of its queues), which
  // the task cannot reach: no reference is needed to keep it alive.
  pending_task.task.RunHeld();

  if (profiler) profiler->TaskDidRun(pending_task);
}

}  // namespace base::debug
