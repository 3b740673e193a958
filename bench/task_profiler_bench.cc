// What task profiling adds to every posted task: the birth tally and posting
// time when the task is made, and the stopwatch and death tally around its
// run. Compared with profiling dormant (no thread named yet) and with the
// hooks removed altogether. Every post and run on a named thread pays this.

#include <benchmark/benchmark.h>

#include "base/location.h"
#include "base/profiler/task_profiler.h"
#include "base/profiler/task_profiler_hooks.h"
#include "base/tracked_objects.h"
#include "base/tracking_info.h"

namespace {

using tracked_objects::ThreadData;

// A handful of posting places, as a loop posting from a few call sites.
const tracked_objects::Location kPlaces[] = {
    tracked_objects::Location("A", "bench_a.cc", 10, nullptr),
    tracked_objects::Location("B", "bench_b.cc", 20, nullptr),
    tracked_objects::Location("C", "bench_c.cc", 30, nullptr),
    tracked_objects::Location("D", "bench_d.cc", 40, nullptr),
};

void PostAndRun(benchmark::State& state) {
  size_t i = 0;
  for (auto _ : state) {
    const base::TrackingInfo task(kPlaces[i++ & 3], base::TimeTicks());
    if (auto* hooks = tracked_objects::GetTaskProfilerHooks()) {
      hooks->TaskWillRun(task);
      benchmark::DoNotOptimize(&task);
      hooks->TaskDidRun(task);
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ProfilingActive(benchmark::State& state) {
  ThreadData::ResetForTesting();
  tracked_objects::SetTaskProfilerHooks(tracked_objects::TaskProfiler::GetInstance());
  ThreadData::InitializeThreadContext("bench");
  PostAndRun(state);
  ThreadData::ResetForTesting();
}
BENCHMARK(BM_ProfilingActive);

void BM_ProfilingDormant(benchmark::State& state) {
  ThreadData::ResetForTesting();
  tracked_objects::SetTaskProfilerHooks(tracked_objects::TaskProfiler::GetInstance());
  PostAndRun(state);
}
BENCHMARK(BM_ProfilingDormant);

void BM_NoHooks(benchmark::State& state) {
  tracked_objects::SetTaskProfilerHooks(nullptr);
  PostAndRun(state);
  tracked_objects::SetTaskProfilerHooks(tracked_objects::TaskProfiler::GetInstance());
}
BENCHMARK(BM_NoHooks);

}  // namespace

BENCHMARK_MAIN();
