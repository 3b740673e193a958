#include "base/debug/task_annotator.h"

#include "base/debug/alias.h"
#include "base/pending_task.h"
#include "base/profiler/task_profiler_hooks.h"
#include "base/trace_event/trace_event.h"

namespace base::debug {

namespace {
constexpr char kFlowCategory[] = "disabled-by-default-toplevel.flow";
constexpr char kTopLevelCategory[] = "toplevel";
}  // namespace

TaskAnnotator::TaskAnnotator()
    // Looked up here, when the loop is built: the first lookup in the
    // process creates the trace log (reading the command line and
    // registering with the memory-dump manager), which must not happen
    // under the incoming-queue lock of the first post.
    : flow_enabled_(trace_event::TraceLog::GetCategoryGroupEnabled(kFlowCategory)),
      toplevel_enabled_(trace_event::TraceLog::GetCategoryGroupEnabled(kTopLevelCategory)) {}

uint64_t TaskAnnotator::GetTaskTraceID(const PendingTask& task) const {
  // The task's sequence number above this annotator's address: unique
  // among the loops of the process.
  return (static_cast<uint64_t>(static_cast<uint32_t>(task.sequence_num)) << 32) |
         static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this));
}

void TaskAnnotator::DidQueueTask(const char* queue_function, const PendingTask& pending_task) {
  if (trace_event::internal::IsEnabledForRecording(flow_enabled_)) {
    trace_event::internal::AddTraceEvent(
        trace_event::TRACE_EVENT_PHASE_FLOW_BEGIN, flow_enabled_, queue_function, GetTaskTraceID(pending_task),
        trace_event::TRACE_EVENT_FLAG_HAS_ID | trace_event::TRACE_EVENT_FLAG_MANGLE_ID);
  }
}

void TaskAnnotator::RunTask(const char* queue_function, const char* run_function,
                            const PendingTask& pending_task) {
  auto* profiler = tracked_objects::GetTaskProfilerHooks();
  if (profiler) profiler->TaskWillRun(pending_task);
  if (trace_event::internal::IsEnabledForRecording(flow_enabled_)) {
    trace_event::internal::AddTraceEvent(
        trace_event::TRACE_EVENT_PHASE_FLOW_END, flow_enabled_, queue_function, GetTaskTraceID(pending_task),
        trace_event::TRACE_EVENT_FLAG_HAS_ID | trace_event::TRACE_EVENT_FLAG_MANGLE_ID, "queue_duration",
        (TimeTicks::Now() - pending_task.EffectiveTimePosted()).InMilliseconds());
  }
  // A complete event around the task, closed when the tracer goes out of
  // scope.
  trace_event::internal::ScopedTracer tracer;
  if (trace_event::internal::IsEnabledForRecording(toplevel_enabled_)) {
    const trace_event::TraceEventHandle handle = trace_event::internal::AddTraceEvent(
        trace_event::TRACE_EVENT_PHASE_COMPLETE, toplevel_enabled_, run_function, 0,
        trace_event::TRACE_EVENT_FLAG_NONE, "src_file", pending_task.posted_from.file_name(), "src_func",
        pending_task.posted_from.function_name());
    tracer.Initialize(toplevel_enabled_, run_function, handle);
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
