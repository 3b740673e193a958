// The runtime's task path against boost::asio, in one program: a
// base::Thread with an IO loop (pump on the platform run loop) and a thread
// running an io_context do the same work: take tasks posted from this
// thread and run them. Measured: cross-thread post-to-run throughput and
// latency (median, 99th percentile) of both and their ratios, the cost of
// base::TimeTicks::Now(), how late delayed tasks run, and the IO loop's
// wake-ups while idle.
//
// Task profiling is on, as in the programs: every base::Thread names its
// thread, which switches profiling on, and main() names this thread too, so
// each post tallies a birth and each run a death.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/bind.h"
#include "base/location.h"
#include "base/message_loop/message_loop.h"
#include "base/synchronization/waitable_event.h"
#include "base/threading/platform_thread.h"
#include "base/thread_task_runner_handle.h"
#include "base/threading/thread.h"
#include "base/time/time.h"
#include "base/tracked_objects.h"
#include "bench/bench_stats.h"
#include "platform/runloop/run_loop.h"

namespace {

using std::chrono::steady_clock;

int64_t nanosSince(steady_clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(steady_clock::now() - t0).count();
}

// Blocks until counter reaches target; the worker bumps it and notifies.
void waitFor(std::atomic<uint32_t>& counter, uint32_t target) {
  for (uint32_t seen = counter.load(std::memory_order_acquire); seen != target;
       seen = counter.load(std::memory_order_acquire)) {
    counter.wait(seen, std::memory_order_acquire);
  }
}

// CPU time of the calling thread: what the worker spent, whatever else the
// machine was doing.
int64_t threadCpuNanos() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The worker thread's CPU time so far, read on the worker.
template <class Worker>
int64_t workerCpuNanos(Worker& worker) {
  std::promise<int64_t> cpu;
  worker.post([&cpu] { cpu.set_value(threadCpuNanos()); });
  return cpu.get_future().get();
}

// What every task does on either worker: count itself, and wake the waiter
// when it is the last of its batch (waking it on every task would measure
// the futex instead of the task path).
void bump(std::atomic<uint32_t>* counter, uint32_t batch) {
  if ((counter->fetch_add(1, std::memory_order_release) + 1) % batch == 0) counter->notify_one();
}

// A base::Thread with an IO loop, started and bound.
class BaseWorker {
 public:
  BaseWorker() : thread_("bench.io") {
    base::Thread::Options options(base::MessageLoop::TYPE_IO, 0);
    thread_.StartWithOptions(options);
    thread_.WaitUntilThreadStarted();
    runner_ = thread_.task_runner();
  }

  void postBump(std::atomic<uint32_t>* counter, uint32_t batch) {
    runner_->PostTask(FROM_HERE, base::Bind(&bump, counter, batch));
  }
  template <class F>
  void post(F f) {
    runner_->PostTask(FROM_HERE, base::Bind(std::move(f)));
  }
  template <class F>
  void postDelayed(F f, base::TimeDelta delay) {
    runner_->PostDelayedTask(FROM_HERE, base::Bind(std::move(f)), delay);
  }

  // The worker thread's platform run loop (for its wake-up counter).
  std::shared_ptr<platform::RunLoop> runLoop() {
    std::promise<std::shared_ptr<platform::RunLoop>> loop;
    post([&loop] { loop.set_value(platform::RunLoop::current().shared_from_this()); });
    return loop.get_future().get();
  }

 private:
  base::Thread thread_;
  scoped_refptr<base::SingleThreadTaskRunner> runner_;
};

// A thread running an io_context until destroyed.
class AsioWorker {
 public:
  AsioWorker() : guard_(context_.get_executor()), thread_([this] { context_.run(); }) {}
  ~AsioWorker() {
    guard_.reset();
    thread_.join();
  }

  void postBump(std::atomic<uint32_t>* counter, uint32_t batch) {
    boost::asio::post(context_, [counter, batch] { bump(counter, batch); });
  }
  template <class F>
  void post(F f) {
    boost::asio::post(context_, std::move(f));
  }
  boost::asio::io_context& context() { return context_; }

 private:
  boost::asio::io_context context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::thread thread_;
};

// Posts `batch` tasks and waits until all ran; returns the elapsed time
// and adds the time spent in the posting calls to *postingNs.
template <class Worker>
int64_t runBatch(Worker& worker, std::atomic<uint32_t>& ran, uint32_t& target, uint32_t batch,
                 int64_t* postingNs) {
  const auto t0 = steady_clock::now();
  for (uint32_t i = 0; i < batch; ++i) worker.postBump(&ran, batch);
  *postingNs += nanosSince(t0);
  target += batch;
  waitFor(ran, target);
  return nanosSince(t0);
}

// Per-task costs of a throughput run: the poster's time inside post calls
// and the worker's CPU time, each divided by the tasks run.
void reportCosts(benchmark::State& state, const std::string& prefix, double tasks, int64_t postingNs,
                 int64_t workerCpuNs) {
  state.counters[prefix + "post_ns"] = static_cast<double>(postingNs) / tasks;
  state.counters[prefix + "worker_cpu_ns"] = static_cast<double>(workerCpuNs) / tasks;
}

// One post to a sleeping worker, from just before the post to the start of
// the task.
template <class Worker>
int64_t postOnce(Worker& worker, std::atomic<uint32_t>& ran, uint32_t& target) {
  std::atomic<int64_t> latency{0};
  const auto t0 = steady_clock::now();
  worker.post([&latency, &ran, t0] {
    latency.store(nanosSince(t0), std::memory_order_relaxed);
    bump(&ran, 1);
  });
  waitFor(ran, ++target);
  return latency.load(std::memory_order_relaxed);
}

void reportProfiling(benchmark::State& state) {
  state.counters["profiling"] =
      tracked_objects::ThreadData::status() == tracked_objects::ThreadData::PROFILING_ACTIVE;
}

constexpr uint32_t kBatch = 1000;

template <class Worker>
void BM_PostThroughput(benchmark::State& state) {
  Worker worker;
  std::atomic<uint32_t> ran{0};
  uint32_t target = 0;
  int64_t postingNs = 0;
  const int64_t cpu0 = workerCpuNanos(worker);
  for (auto _ : state) runBatch(worker, ran, target, kBatch, &postingNs);
  const int64_t cpu = workerCpuNanos(worker) - cpu0;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBatch);
  reportCosts(state, "", static_cast<double>(target), postingNs, cpu);
  reportProfiling(state);
}
BENCHMARK_TEMPLATE(BM_PostThroughput, BaseWorker)->UseRealTime()->MinTime(1.0);
BENCHMARK_TEMPLATE(BM_PostThroughput, AsioWorker)->UseRealTime()->MinTime(1.0);

template <class Worker>
void BM_PostLatency(benchmark::State& state) {
  Worker worker;
  std::atomic<uint32_t> ran{0};
  uint32_t target = 0;
  std::vector<int64_t> samples;
  samples.reserve(1 << 16);
  for (auto _ : state) samples.push_back(postOnce(worker, ran, target));
  bench::reportLatency(state, samples);
  reportProfiling(state);
}
BENCHMARK_TEMPLATE(BM_PostLatency, BaseWorker)->UseRealTime()->MinTime(1.0);
BENCHMARK_TEMPLATE(BM_PostLatency, AsioWorker)->UseRealTime()->MinTime(1.0);

// Both workers side by side, batches alternating so that drift in the
// machine's speed hits both alike. ratio > 1: base is faster.
void BM_PostThroughputBaseVsAsio(benchmark::State& state) {
  BaseWorker base;
  AsioWorker asio;
  std::atomic<uint32_t> baseRan{0}, asioRan{0};
  uint32_t baseTarget = 0, asioTarget = 0;
  int64_t baseNs = 0, asioNs = 0, basePostingNs = 0, asioPostingNs = 0;
  const int64_t baseCpu0 = workerCpuNanos(base), asioCpu0 = workerCpuNanos(asio);
  for (auto _ : state) {
    baseNs += runBatch(base, baseRan, baseTarget, kBatch, &basePostingNs);
    asioNs += runBatch(asio, asioRan, asioTarget, kBatch, &asioPostingNs);
  }
  const int64_t baseCpu = workerCpuNanos(base) - baseCpu0, asioCpu = workerCpuNanos(asio) - asioCpu0;
  const double posts = static_cast<double>(state.iterations()) * kBatch;
  reportCosts(state, "base_", posts, basePostingNs, baseCpu);
  reportCosts(state, "asio_", posts, asioPostingNs, asioCpu);
  state.counters["base_Mposts_per_s"] = posts / static_cast<double>(baseNs) * 1e3;
  state.counters["asio_Mposts_per_s"] = posts / static_cast<double>(asioNs) * 1e3;
  state.counters["throughput_ratio"] = static_cast<double>(asioNs) / static_cast<double>(baseNs);
  reportProfiling(state);
}
BENCHMARK(BM_PostThroughputBaseVsAsio)->UseRealTime()->MinTime(2.0);

// Latency of both, alternating posts. ratio > 1: base starts tasks sooner.
void BM_PostLatencyBaseVsAsio(benchmark::State& state) {
  BaseWorker base;
  AsioWorker asio;
  std::atomic<uint32_t> baseRan{0}, asioRan{0};
  uint32_t baseTarget = 0, asioTarget = 0;
  std::vector<int64_t> baseSamples, asioSamples;
  for (auto _ : state) {
    baseSamples.push_back(postOnce(base, baseRan, baseTarget));
    asioSamples.push_back(postOnce(asio, asioRan, asioTarget));
  }
  bench::reportLatency(state, baseSamples, "base_");
  bench::reportLatency(state, asioSamples, "asio_");
  state.counters["p50_ratio"] = static_cast<double>(bench::quantile(asioSamples, 0.5)) /
                                static_cast<double>(std::max<int64_t>(bench::quantile(baseSamples, 0.5), 1));
  state.counters["p99_ratio"] = static_cast<double>(bench::quantile(asioSamples, 0.99)) /
                                static_cast<double>(std::max<int64_t>(bench::quantile(baseSamples, 0.99), 1));
  reportProfiling(state);
}
BENCHMARK(BM_PostLatencyBaseVsAsio)->UseRealTime()->MinTime(2.0);

// Running a bound closure: the innermost step of every task.
void addOne(int* counter) { ++*counter; }
void BM_ClosureRun(benchmark::State& state) {
  int counter = 0;
  base::Closure closure = base::Bind(&addOne, &counter);
  for (auto _ : state) closure.Run();
  benchmark::DoNotOptimize(counter);
}
BENCHMARK(BM_ClosureRun);

// The same without the call's own reference, as the message loop runs its
// tasks.
void BM_ClosureRunHeld(benchmark::State& state) {
  int counter = 0;
  base::Closure closure = base::Bind(&addOne, &counter);
  for (auto _ : state) closure.RunHeld();
  benchmark::DoNotOptimize(counter);
}
BENCHMARK(BM_ClosureRunHeld);

void BM_TimeTicksNow(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(base::TimeTicks::Now());
}
BENCHMARK(BM_TimeTicksNow);

void BM_SteadyClockNow(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(steady_clock::now());
}
BENCHMARK(BM_SteadyClockNow);

// A task delayed by 1 ms on a sleeping IO loop: how long after its due time
// (post time + delay) it starts.
void BM_DelayedTaskLateness(benchmark::State& state) {
  BaseWorker worker;
  const base::TimeDelta delay = base::TimeDelta::FromMilliseconds(1);
  std::atomic<uint32_t> ran{0};
  std::atomic<int64_t> lateness{0};
  std::vector<int64_t> samples;
  uint32_t target = 0;
  for (auto _ : state) {
    const base::TimeTicks due = base::TimeTicks::Now() + delay;
    worker.postDelayed(
        [&, due] {
          lateness.store((base::TimeTicks::Now() - due).InMicroseconds() * 1000, std::memory_order_relaxed);
          bump(&ran, 1);
        },
        delay);
    waitFor(ran, ++target);
    samples.push_back(lateness.load(std::memory_order_relaxed));
  }
  bench::reportLatency(state, samples, "late_");
  reportProfiling(state);
}
BENCHMARK(BM_DelayedTaskLateness)->UseRealTime()->MinTime(0.5);

// The same with an asio steady_timer, for reference.
void BM_AsioTimerLateness(benchmark::State& state) {
  AsioWorker worker;
  boost::asio::steady_timer timer(worker.context());
  std::atomic<uint32_t> ran{0};
  std::atomic<int64_t> lateness{0};
  std::vector<int64_t> samples;
  uint32_t target = 0;
  for (auto _ : state) {
    worker.post([&] {
      const auto due = steady_clock::now() + std::chrono::milliseconds(1);
      timer.expires_at(due);
      timer.async_wait([&, due](const boost::system::error_code&) {
        lateness.store(nanosSince(due), std::memory_order_relaxed);
        bump(&ran, 1);
      });
    });
    waitFor(ran, ++target);
    samples.push_back(lateness.load(std::memory_order_relaxed));
  }
  bench::reportLatency(state, samples, "late_");
}
BENCHMARK(BM_AsioTimerLateness)->UseRealTime()->MinTime(0.5);

// An idle IO loop across 500 ms: the number of times its run loop returned
// from epoll_wait meanwhile. The waits are bounded waits on an event that
// is never signalled.
void BM_IdleWakeups(benchmark::State& state) {
  BaseWorker worker;
  std::shared_ptr<platform::RunLoop> loop = worker.runLoop();
  base::WaitableEvent never(true, false);
  uint64_t wakeups = 0;
  for (auto _ : state) {
    never.TimedWait(base::TimeDelta::FromMilliseconds(20));  // let it fall asleep
    const uint64_t before = loop->waitReturnsForTesting();
    never.TimedWait(base::TimeDelta::FromMilliseconds(500));
    wakeups += loop->waitReturnsForTesting() - before;
  }
  state.counters["idle_wakeups"] = static_cast<double>(wakeups);
  reportProfiling(state);
}
BENCHMARK(BM_IdleWakeups)->Iterations(1)->UseRealTime();

// The streaming stack's IO thread: tasks that post the next task to their
// own loop, on a loop that watches a UDP socket (bound on loopback, no
// traffic) and, for reference, on one that watches nothing; asio runs the
// same chain with a pending receive on its own UDP socket. Reported: tasks
// per second and the loop thread's CPU time per task.
constexpr int kChain = 20000;

void chainStep(int* left, std::atomic<uint32_t>* done, base::SingleThreadTaskRunner* runner) {
  if (--*left == 0) {
    bump(done, 1);
    return;
  }
  runner->PostTask(FROM_HERE, base::Bind(&chainStep, left, done, base::Unretained(runner)));
}

class IdleWatcher : public base::MessageLoopForIO::Watcher {
 public:
  void OnFileCanReadWithoutBlocking(int fd) override {
    char buf[2048];
    while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
  }
  void OnFileCanWriteWithoutBlocking(int) override {}
};

int loopbackUdpSocket() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  return fd;
}

// The base IO worker, watching a UDP socket when asked to.
class WatchingBaseWorker : public BaseWorker {
 public:
  explicit WatchingBaseWorker(bool watch) {
    if (!watch) return;
    std::promise<void> done;
    post([this, &done] {
      fd_ = loopbackUdpSocket();
      controller_ = std::make_unique<base::MessageLoopForIO::FileDescriptorWatcher>();
      base::MessageLoopForIO::current()->WatchFileDescriptor(fd_, true, base::MessageLoopForIO::WATCH_READ,
                                                            controller_.get(), &watcher_);
      done.set_value();
    });
    done.get_future().get();
  }
  ~WatchingBaseWorker() {
    std::promise<void> done;
    post([this, &done] {
      controller_.reset();
      if (fd_ >= 0) close(fd_);
      done.set_value();
    });
    done.get_future().get();
  }
  // Runs a chain of kChain tasks on the loop and waits for its end.
  void runChain(std::atomic<uint32_t>& done, uint32_t& target) {
    post([this, &done] {
      left_ = kChain;
      chainStep(&left_, &done, base::ThreadTaskRunnerHandle::Get().get());
    });
    waitFor(done, ++target);
  }

 private:
  int fd_ = -1;
  int left_ = 0;
  IdleWatcher watcher_;
  std::unique_ptr<base::MessageLoopForIO::FileDescriptorWatcher> controller_;
};

class WatchingAsioWorker : public AsioWorker {
 public:
  WatchingAsioWorker() : socket_(context()) {
    socket_.open(boost::asio::ip::udp::v4());
    socket_.bind(boost::asio::ip::udp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    receive();
  }
  ~WatchingAsioWorker() {
    std::promise<void> done;
    post([this, &done] {
      socket_.close();
      done.set_value();
    });
    done.get_future().get();
  }
  void runChain(std::atomic<uint32_t>& done, uint32_t& target) {
    post([this, &done] {
      left_ = kChain;
      step(&done);
    });
    waitFor(done, ++target);
  }

 private:
  void step(std::atomic<uint32_t>* done) {
    if (--left_ == 0) {
      bump(done, 1);
      return;
    }
    boost::asio::post(context(), [this, done] { step(done); });
  }
  void receive() {
    socket_.async_receive_from(boost::asio::buffer(buf_), from_, [this](const boost::system::error_code& error, size_t) {
      if (!error) receive();
    });
  }
  boost::asio::ip::udp::socket socket_;
  boost::asio::ip::udp::endpoint from_;
  std::array<char, 2048> buf_{};
  int left_ = 0;
};

// Arg 0: the base loop watches nothing; 1: it watches the UDP socket. Both
// run side by side with asio's chain. ratio > 1: base is faster.
void BM_IOLoopTaskChainBaseVsAsio(benchmark::State& state) {
  WatchingBaseWorker base(state.range(0) != 0);
  WatchingAsioWorker asio;
  std::atomic<uint32_t> baseDone{0}, asioDone{0};
  uint32_t baseTarget = 0, asioTarget = 0;
  int64_t baseNs = 0, asioNs = 0;
  const int64_t baseCpu0 = workerCpuNanos(base), asioCpu0 = workerCpuNanos(asio);
  for (auto _ : state) {
    auto t0 = steady_clock::now();
    base.runChain(baseDone, baseTarget);
    baseNs += nanosSince(t0);
    t0 = steady_clock::now();
    asio.runChain(asioDone, asioTarget);
    asioNs += nanosSince(t0);
  }
  const double tasks = static_cast<double>(state.iterations()) * kChain;
  state.counters["base_Mtasks_per_s"] = tasks / static_cast<double>(baseNs) * 1e3;
  state.counters["asio_Mtasks_per_s"] = tasks / static_cast<double>(asioNs) * 1e3;
  state.counters["base_cpu_ns_per_task"] = static_cast<double>(workerCpuNanos(base) - baseCpu0) / tasks;
  state.counters["asio_cpu_ns_per_task"] = static_cast<double>(workerCpuNanos(asio) - asioCpu0) / tasks;
  state.counters["ratio"] = static_cast<double>(asioNs) / static_cast<double>(baseNs);
  reportProfiling(state);
}
BENCHMARK(BM_IOLoopTaskChainBaseVsAsio)->Arg(0)->Arg(1)->UseRealTime()->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  // Naming a thread switches task profiling on for the process.
  base::PlatformThread::SetName("bench.main");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
