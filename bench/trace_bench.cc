// What tracing costs a posted task. The task annotator wraps every post and
// run with two category tests (flow and toplevel); with tracing off each
// must cost one byte test, so an annotated task should cost what a bare one
// does (within noise). Compared side by side: the bare post-and-run, the
// annotator's other work alone, the annotated task with tracing off, and on (flow and complete
// events recorded into the ring buffer). The whole message-loop path is
// measured off and on as well.

#include <benchmark/benchmark.h>

#include "base/bind.h"
#include "base/debug/alias.h"
#include "base/debug/task_annotator.h"
#include "base/location.h"
#include "base/message_loop/message_loop.h"
#include "base/pending_task.h"
#include "base/profiler/task_profiler_hooks.h"
#include "base/run_loop.h"
#include "base/trace_event/trace_log.h"

namespace {

using base::trace_event::TraceConfig;
using base::trace_event::TraceLog;

void Nothing() {}

void SetTracing(bool on) {
  TraceLog* log = TraceLog::GetInstance();
  if (on) {
    // A ring buffer: recording never fills up, however long the run.
    log->SetEnabled(TraceConfig("toplevel,disabled-by-default-toplevel.flow", "record-continuously"),
                    TraceLog::RECORDING_MODE);
  } else {
    log->SetDisabled();
    log->Flush(base::Bind([](const std::string&, bool) {}));
  }
}

void BM_BareTask(benchmark::State& state) {
  SetTracing(false);
  const base::Closure task = base::Bind(&Nothing);
  int sequence = 0;
  for (auto _ : state) {
    base::PendingTask pending(FROM_HERE, task);
    pending.sequence_num = sequence++;
    benchmark::DoNotOptimize(&pending);
    pending.task.RunHeld();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareTask);

// The annotator's work without its two trace tests: the profiler hooks and
// the crash-dump alias around the run. What an annotated task cost before
// the trace hooks were in place.
void BM_AnnotatedTask_WithoutTraceHooks(benchmark::State& state) {
  SetTracing(false);
  const base::Closure task = base::Bind(&Nothing);
  int sequence = 0;
  for (auto _ : state) {
    base::PendingTask pending(FROM_HERE, task);
    pending.sequence_num = sequence++;
    auto* profiler = tracked_objects::GetTaskProfilerHooks();
    if (profiler) profiler->TaskWillRun(pending);
    const void* program_counter = pending.posted_from.program_counter();
    base::debug::Alias(&program_counter);
    pending.task.RunHeld();
    if (profiler) profiler->TaskDidRun(pending);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AnnotatedTask_WithoutTraceHooks);

void AnnotatedTasks(benchmark::State& state) {
  base::debug::TaskAnnotator annotator;
  const base::Closure task = base::Bind(&Nothing);
  int sequence = 0;
  for (auto _ : state) {
    base::PendingTask pending(FROM_HERE, task);
    pending.sequence_num = sequence++;
    annotator.DidQueueTask("MessageLoop::PostTask", pending);
    annotator.RunTask("MessageLoop::PostTask", "MessageLoop::RunTask", pending);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_AnnotatedTask_TracingOff(benchmark::State& state) {
  SetTracing(false);
  AnnotatedTasks(state);
}
BENCHMARK(BM_AnnotatedTask_TracingOff);

void BM_AnnotatedTask_TracingOn(benchmark::State& state) {
  SetTracing(true);
  AnnotatedTasks(state);
  SetTracing(false);
}
BENCHMARK(BM_AnnotatedTask_TracingOn);

// Post a batch to a message loop and run it until idle: the whole path,
// incoming-queue lock included.
void LoopTasks(benchmark::State& state) {
  base::MessageLoop loop;
  constexpr int kBatch = 256;
  const base::Closure task = base::Bind(&Nothing);
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) loop.task_runner()->PostTask(FROM_HERE, task);
    base::RunLoop().RunUntilIdle();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_MessageLoopTask_TracingOff(benchmark::State& state) {
  SetTracing(false);
  LoopTasks(state);
}
BENCHMARK(BM_MessageLoopTask_TracingOff);

void BM_MessageLoopTask_TracingOn(benchmark::State& state) {
  SetTracing(true);
  LoopTasks(state);
  SetTracing(false);
}
BENCHMARK(BM_MessageLoopTask_TracingOn);

}  // namespace

BENCHMARK_MAIN();
