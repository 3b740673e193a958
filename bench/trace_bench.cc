// What tracing costs a posted task. The task annotator wraps every post and
// run with two category tests (flow and toplevel); with tracing off each
// must cost one byte test, so an annotated task should cost what a bare one
// does (within noise). Compared side by side: the bare post-and-run, the
// annotator's other work alone, the annotated task with tracing off, and on (flow and complete
// events recorded into the ring buffer). The whole message-loop path is
// measured off and on as well.
//
// Where recorded events go: a thread that runs a loop records into a chunk
// of its own; one that declared its loop may block records into the chunk
// all such threads share, under the log's lock for every event. Both are
// measured side by side (BM_RecordedTask_OwnVsSharedChunk), with 1 and 4
// threads recording at once, the sides taking turns round after round.

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/bind.h"
#include "base/debug/alias.h"
#include "base/debug/task_annotator.h"
#include "base/location.h"
#include "base/message_loop/message_loop.h"
#include "base/pending_task.h"
#include "base/profiler/task_profiler_hooks.h"
#include "base/run_loop.h"
#include "base/synchronization/waitable_event.h"
#include "base/threading/thread.h"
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

// One side of the comparison: `count` threads with running loops, each
// recording annotated tasks when told to; with `shared` they first declare
// that their loops may block, which sends their events to the shared chunk.
class RecordingThreads {
 public:
  RecordingThreads(int count, bool shared, const std::string& prefix) {
    for (int i = 0; i < count; ++i) {
      threads_.push_back(std::make_unique<base::Thread>(prefix + std::to_string(i)));
      threads_.back()->Start();
      threads_.back()->WaitUntilThreadStarted();
    }
    if (shared) RunOnAll([] { TraceLog::GetInstance()->SetCurrentThreadBlocksMessageLoop(); });
  }

  // Every thread records `tasks` annotated tasks, all starting together;
  // returns the wall time until the last one finished, in nanoseconds.
  // With `clocks_only` the threads only read the clocks a recorded task
  // reads on either path (the thread's CPU clock four times, the monotonic
  // clock four times), which is what no chunk layout can save.
  int64_t Round(int tasks, bool clocks_only = false) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::atomic<int> finished{0};
    for (auto& thread : threads_) {
      thread->task_runner()->PostTask(FROM_HERE, base::Bind(
                                                     [](std::atomic<int>* ready_count, std::atomic<bool>* start,
                                                        std::atomic<int>* finished_count, int task_count,
                                                        bool clocks) {
                                                       base::debug::TaskAnnotator annotator;
                                                       const base::Closure task = base::Bind(&Nothing);
                                                       ready_count->fetch_add(1);
                                                       ready_count->notify_one();
                                                       start->wait(false, std::memory_order_acquire);
                                                       for (int i = 0; clocks && i < task_count; ++i) {
                                                         for (int c = 0; c < 4; ++c) {
                                                           timespec ts;
                                                           clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
                                                           benchmark::DoNotOptimize(ts);
                                                           benchmark::DoNotOptimize(base::TimeTicks::Now());
                                                         }
                                                       }
                                                       for (int i = 0; !clocks && i < task_count; ++i) {
                                                         base::PendingTask pending(FROM_HERE, task);
                                                         pending.sequence_num = i;
                                                         annotator.DidQueueTask("MessageLoop::PostTask", pending);
                                                         annotator.RunTask("MessageLoop::PostTask",
                                                                           "MessageLoop::RunTask", pending);
                                                       }
                                                       finished_count->fetch_add(1, std::memory_order_release);
                                                       finished_count->notify_one();
                                                     },
                                                     &ready, &go, &finished, tasks, clocks_only));
    }
    const int count = static_cast<int>(threads_.size());
    for (int seen = ready.load(); seen != count; seen = ready.load()) ready.wait(seen);
    const auto t0 = std::chrono::steady_clock::now();
    go.store(true, std::memory_order_release);
    go.notify_all();
    for (int seen = finished.load(std::memory_order_acquire); seen != count;
         seen = finished.load(std::memory_order_acquire)) {
      finished.wait(seen, std::memory_order_acquire);
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
  }

 private:
  template <class F>
  void RunOnAll(F f) {
    for (auto& thread : threads_) {
      base::WaitableEvent done(false, false);
      thread->task_runner()->PostTask(FROM_HERE, base::Bind(
                                                     [](F g, base::WaitableEvent* event) {
                                                       g();
                                                       event->Signal();
                                                     },
                                                     f, &done));
      done.Wait();
    }
  }

  std::vector<std::unique_ptr<base::Thread>> threads_;
};

// Per task, with tracing on: a flow begin, a flow end and a complete event
// recorded, and the complete event closed. Own: the threads record into
// chunks of their own; shared: into the shared chunk under the lock. Each
// round runs both sides, in alternating order; ratio = shared / own time
// (> 1: own chunks are cheaper), reported as min / median / max over the
// rounds. ns_per_task is the wall time of a round over the tasks one thread
// ran (all threads run at once).
void BM_RecordedTask_OwnVsSharedChunk(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  constexpr int kRounds = 15;
  constexpr int kTasksPerRound = 20000;
  SetTracing(true);
  RecordingThreads own(threads, false, "bench.own");
  RecordingThreads shared(threads, true, "bench.shared");
  // Warm-up: chunks handed out, names and categories registered.
  own.Round(kTasksPerRound / 10);
  shared.Round(kTasksPerRound / 10);
  std::vector<double> ratios;
  std::vector<int64_t> own_ns;
  std::vector<int64_t> shared_ns;
  std::vector<int64_t> clock_ns;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      int64_t own_round = 0;
      int64_t shared_round = 0;
      if (round % 2 == 0) {
        own_round = own.Round(kTasksPerRound);
        shared_round = shared.Round(kTasksPerRound);
      } else {
        shared_round = shared.Round(kTasksPerRound);
        own_round = own.Round(kTasksPerRound);
      }
      const int64_t clock_round = own.Round(kTasksPerRound, true);
      own_ns.push_back(own_round);
      shared_ns.push_back(shared_round);
      clock_ns.push_back(clock_round);
      ratios.push_back(static_cast<double>(shared_round) / static_cast<double>(std::max<int64_t>(own_round, 1)));
    }
  }
  SetTracing(false);
  auto median = [](std::vector<int64_t> v) { std::sort(v.begin(), v.end()); return v[v.size() / 2]; };
  std::sort(ratios.begin(), ratios.end());
  state.counters["ratio_min"] = ratios.front();
  state.counters["ratio_median"] = ratios[ratios.size() / 2];
  state.counters["ratio_max"] = ratios.back();
  state.counters["own_ns_per_task"] = static_cast<double>(median(own_ns)) / kTasksPerRound;
  state.counters["shared_ns_per_task"] = static_cast<double>(median(shared_ns)) / kTasksPerRound;
  // The clock reads alone (a third side, in every round): where reading a
  // thread's CPU clock is a slow system call they are most of either path.
  state.counters["clocks_ns_per_task"] = static_cast<double>(median(clock_ns)) / kTasksPerRound;
}
BENCHMARK(BM_RecordedTask_OwnVsSharedChunk)->Arg(1)->Arg(4)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
