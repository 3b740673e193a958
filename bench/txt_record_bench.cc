// Parsing a DNS-SD TXT record whose keys are all distinct, from 1 KiB up to
// the 64 KiB a record can hold. Any host on the LAN can send such a record,
// and the scanner parses it on the main thread, so the cost per key must not
// grow with the number of keys: the "per_key" counter stays flat across
// the sizes and the fitted complexity is linear. The last benchmark prints
// the ratio of the cost per key at 64 KiB to the cost per key at 1 KiB.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dnssd/txt_record.h"

namespace {

// Distinct keys of two to four characters, as many as fit in `bytes`.
std::vector<uint8_t> distinctKeys(size_t bytes, size_t* keys) {
  static const char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::vector<uint8_t> wire;
  *keys = 0;
  for (size_t i = 0;; ++i) {
    std::string key = "k";
    for (size_t n = i; ; n /= 36) {
      key.push_back(kDigits[n % 36]);
      if (n < 36) break;
    }
    if (wire.size() + 1 + key.size() > bytes) break;
    wire.push_back(static_cast<uint8_t>(key.size()));
    wire.insert(wire.end(), key.begin(), key.end());
    ++*keys;
  }
  return wire;
}

void BM_ParseDistinctKeys(benchmark::State& state) {
  size_t keys = 0;
  const std::vector<uint8_t> wire = distinctKeys(static_cast<size_t>(state.range(0)), &keys);
  for (auto _ : state) {
    auto entries = platform::TxtRecord::parse(wire);
    benchmark::DoNotOptimize(entries);
  }
  state.SetComplexityN(static_cast<int64_t>(keys));
  state.counters["keys"] = static_cast<double>(keys);
  // Seconds per key, printed with an SI prefix ("25n" is 25 ns).
  state.counters["per_key"] = benchmark::Counter(
      static_cast<double>(keys) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ParseDistinctKeys)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 16)
    ->Complexity(benchmark::oN);

// Nanoseconds per key for a record of `bytes`, best of a few runs.
double nsPerKey(size_t bytes) {
  size_t keys = 0;
  const std::vector<uint8_t> wire = distinctKeys(bytes, &keys);
  double best = 0;
  for (int run = 0; run < 5; ++run) {
    const int rounds = static_cast<int>(std::max<size_t>(1, (1u << 20) / bytes));
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) benchmark::DoNotOptimize(platform::TxtRecord::parse(wire));
    const double ns = std::chrono::duration<double, std::nano>(
                          std::chrono::steady_clock::now() - t0).count() /
                      (static_cast<double>(rounds) * static_cast<double>(keys));
    if (run == 0 || ns < best) best = ns;
  }
  return best;
}

void BM_CostPerKeyRatio64KiBTo1KiB(benchmark::State& state) {
  double ratio = 0;
  for (auto _ : state) ratio = nsPerKey(1 << 16) / nsPerKey(1 << 10);
  state.counters["ratio"] = ratio;
}
BENCHMARK(BM_CostPerKeyRatio64KiBTo1KiB)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
