// The platform run loop on a thread of its own, driven from the benchmark
// thread: how many posted blocks it runs per second, how long a post takes
// to start running on a sleeping loop, how late its timers fire in real
// time, and that it makes no wake-ups while idle.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/bench_stats.h"
#include "platform/runloop/run_loop.h"

namespace {

using platform::RunLoop;
using std::chrono::steady_clock;

int64_t nanosSince(steady_clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(steady_clock::now() - t0).count();
}

// A thread running its run loop in the default mode until destroyed. A
// source that is never signalled keeps the mode from finishing.
class LoopThread {
 public:
  LoopThread() {
    std::promise<std::shared_ptr<RunLoop>> ready;
    auto future = ready.get_future();
    thread_ = std::thread([&ready, this] {
      RunLoop& loop = RunLoop::current();
      keepAlive_ = platform::Source::create(0, [] {});
      loop.addSource(keepAlive_, platform::kDefaultMode);
      ready.set_value(loop.shared_from_this());
      loop.runDefault();
      keepAlive_.reset();
    });
    loop_ = future.get();
  }
  ~LoopThread() {
    loop_->stop();
    thread_.join();
  }
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;

  RunLoop& loop() { return *loop_; }

 private:
  std::thread thread_;
  std::shared_ptr<RunLoop> loop_;
  std::shared_ptr<platform::Source> keepAlive_;  // loop thread only
};

// Blocks until counter reaches target; the loop thread bumps and notifies.
void waitFor(std::atomic<uint32_t>& counter, uint32_t target) {
  for (uint32_t seen = counter.load(std::memory_order_acquire); seen != target;
       seen = counter.load(std::memory_order_acquire)) {
    counter.wait(seen, std::memory_order_acquire);
  }
}

// Cross-thread post throughput: batches of posts from this thread, each
// batch waited for, so the figure counts running the blocks too.
void BM_RunLoopPostThroughput(benchmark::State& state) {
  LoopThread thread;
  const auto batch = static_cast<uint32_t>(state.range(0));
  std::atomic<uint32_t> ran{0};
  uint32_t target = 0;
  for (auto _ : state) {
    for (uint32_t i = 0; i < batch; ++i) {
      thread.loop().post([&ran, batch] {
        // Only the batch's last block wakes the waiter.
        if ((ran.fetch_add(1, std::memory_order_release) + 1) % batch == 0) ran.notify_one();
      });
    }
    target += batch;
    waitFor(ran, target);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * batch);
  state.counters["wait_returns_per_post"] =
      static_cast<double>(thread.loop().waitReturnsForTesting()) / std::max<uint32_t>(target, 1);
}
BENCHMARK(BM_RunLoopPostThroughput)->Arg(1000)->UseRealTime()->MinTime(1.0);

// Post-to-run latency: one post at a time to a loop that has gone back to
// sleep, from just before post() to the start of the block.
void BM_RunLoopPostLatency(benchmark::State& state) {
  LoopThread thread;
  std::atomic<uint32_t> ran{0};
  std::atomic<int64_t> latency{0};
  std::vector<int64_t> samples;
  samples.reserve(1 << 16);
  uint32_t target = 0;
  for (auto _ : state) {
    const auto t0 = steady_clock::now();
    thread.loop().post([&, t0] {
      latency.store(nanosSince(t0), std::memory_order_relaxed);
      ran.fetch_add(1, std::memory_order_release);
      ran.notify_one();
    });
    waitFor(ran, ++target);
    samples.push_back(latency.load(std::memory_order_relaxed));
  }
  bench::reportLatency(state, samples);
}
BENCHMARK(BM_RunLoopPostLatency)->UseRealTime()->MinTime(1.0);

// Timer lateness in real time: a one-shot timer 1 ms ahead, made on the
// loop's thread; lateness is the monotonic time at the callback minus the
// fire date.
void BM_RunLoopTimerLateness(benchmark::State& state) {
  LoopThread thread;
  std::atomic<uint32_t> fired{0};
  std::atomic<int64_t> lateness{0};
  std::shared_ptr<platform::Timer> timer;  // touched on the loop thread only
  std::vector<int64_t> samples;
  uint32_t target = 0;
  for (auto _ : state) {
    thread.loop().post([&] {
      const auto fireDate = thread.loop().now() + std::chrono::milliseconds(1);
      timer = platform::Timer::create(fireDate, platform::Duration::zero(),
                                      [&, fireDate](platform::Timer&) {
                                        lateness.store((thread.loop().now() - fireDate).count(),
                                                       std::memory_order_relaxed);
                                        fired.fetch_add(1, std::memory_order_release);
                                        fired.notify_one();
                                      });
      thread.loop().addTimer(timer, platform::kDefaultMode);
    });
    waitFor(fired, ++target);
    samples.push_back(lateness.load(std::memory_order_relaxed));
  }
  thread.loop().post([&] { timer.reset(); });
  bench::reportLatency(state, samples, "late_");
}
BENCHMARK(BM_RunLoopTimerLateness)->UseRealTime()->MinTime(0.5);

// The cost of one loop iteration on this thread, with what a message pump
// registers (three sources, a parked timer, three observers): a source that
// re-signals itself in its perform, as a message loop's work source does
// once per task. `PerRun` runs the loop once per handled source, as the IO
// pump does, so each iteration also pays a run's entry and exit.
struct PumpLikeLoop {
  PumpLikeLoop() : loop(RunLoop::current()) {
    work = platform::Source::create(1, [this] {
      if (--left > 0) work->signal();
    });
    idle = platform::Source::create(2, [] {});
    deferred = platform::Source::create(0, [] {});
    timer = platform::Timer::create(platform::kDistantFuture, std::chrono::hours(24), [](platform::Timer&) {});
    for (const auto& src : {work, idle, deferred}) loop.addSource(src, platform::kCommonModes);
    loop.addTimer(timer, platform::kCommonModes);
    auto noop = [](platform::Observer&, platform::Activity) {};
    observers = {platform::Observer::create(platform::kActivityBeforeWaiting, true, 0, noop),
                 platform::Observer::create(platform::kActivityBeforeSources, true, 0, noop),
                 platform::Observer::create(platform::kActivityEntry | platform::kActivityExit, true, 0, noop)};
    for (const auto& o : observers) loop.addObserver(o, platform::kCommonModes);
  }
  ~PumpLikeLoop() {
    for (const auto& src : {work, idle, deferred}) src->invalidate();
    timer->invalidate();
    for (const auto& o : observers) o->invalidate();
  }

  RunLoop& loop;
  int64_t left = 0;
  std::shared_ptr<platform::Source> work, idle, deferred;
  std::shared_ptr<platform::Timer> timer;
  std::vector<std::shared_ptr<platform::Observer>> observers;
};

constexpr int64_t kIterationsPerRound = 10000;

void BM_RunLoopIteration(benchmark::State& state) {
  PumpLikeLoop pump;
  for (auto _ : state) {
    pump.left = kIterationsPerRound;
    pump.work->signal();
    while (pump.left > 0) pump.loop.run(platform::kDefaultMode, platform::Duration::zero());
  }
  state.SetItemsProcessed(state.iterations() * kIterationsPerRound);
}
BENCHMARK(BM_RunLoopIteration)->MinTime(0.5);

void BM_RunLoopIterationPerRun(benchmark::State& state) {
  PumpLikeLoop pump;
  for (auto _ : state) {
    pump.left = kIterationsPerRound;
    pump.work->signal();
    while (pump.left > 0) pump.loop.run(platform::kDefaultMode, platform::kForever, true);
  }
  state.SetItemsProcessed(state.iterations() * kIterationsPerRound);
}
BENCHMARK(BM_RunLoopIterationPerRun)->MinTime(0.5);

// An idle loop (a source, no timers) across 200 ms: its epoll_wait returns
// stay where they were. The wait is a bounded wait on nothing.
void BM_RunLoopIdleWakeups(benchmark::State& state) {
  LoopThread thread;
  // Let the loop finish its start-up passes and block.
  std::atomic<uint32_t> ran{0};
  thread.loop().post([&] {
    ran.store(1, std::memory_order_release);
    ran.notify_one();
  });
  waitFor(ran, 1);
  std::mutex mutex;
  std::condition_variable never;
  uint64_t wakeups = 0;
  for (auto _ : state) {
    std::unique_lock lock(mutex);
    never.wait_for(lock, std::chrono::milliseconds(20));  // let it fall asleep
    const uint64_t before = thread.loop().waitReturnsForTesting();
    never.wait_for(lock, std::chrono::milliseconds(200));
    wakeups += thread.loop().waitReturnsForTesting() - before;
  }
  state.counters["idle_wakeups"] = static_cast<double>(wakeups);
}
BENCHMARK(BM_RunLoopIdleWakeups)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
