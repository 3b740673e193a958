// Small helpers shared by the benchmark programs: percentiles of latency
// samples, reported as libbenchmark counters.
#ifndef BENCH_BENCH_STATS_H_
#define BENCH_BENCH_STATS_H_

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// The q-quantile (0..1) of samples, nearest rank; 0 for no samples.
inline int64_t quantile(std::vector<int64_t> samples, double q) {
  if (samples.empty()) return 0;
  const size_t rank = std::min(samples.size() - 1, static_cast<size_t>(q * samples.size()));
  std::nth_element(samples.begin(), samples.begin() + rank, samples.end());
  return samples[rank];
}

// Sets "<prefix>p50_us" and "<prefix>p99_us" (and the maximum) from samples
// in nanoseconds.
inline void reportLatency(benchmark::State& state, const std::vector<int64_t>& ns,
                          const std::string& prefix = "") {
  state.counters[prefix + "p50_us"] = static_cast<double>(quantile(ns, 0.50)) / 1e3;
  state.counters[prefix + "p99_us"] = static_cast<double>(quantile(ns, 0.99)) / 1e3;
  state.counters[prefix + "max_us"] =
      ns.empty() ? 0.0 : static_cast<double>(*std::max_element(ns.begin(), ns.end())) / 1e3;
}

}  // namespace bench

#endif  // BENCH_BENCH_STATS_H_
