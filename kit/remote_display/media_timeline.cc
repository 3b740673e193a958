/*
 * Converts times between the host's monotonic clock and the runtime's clock by means of one offset
 * in microseconds, runtime minus host. Conversions fetch it through Delta(), which now and then
 * has Resample() measure it afresh. The offset and the call count are atomics, so converting
 * threads take the lock only when they resample.
 */
#include "kit/remote_display/media_timeline.h"

#include <ctime>
#include <limits>

namespace {

uint64_t HostNanoseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(ts.tv_nsec);
}

int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t r = 0;
  // Overflow needs both operands to have the same sign, so the sign of b alone tells which limit
  // was passed.
  if (__builtin_add_overflow(a, b, &r)) {
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return r;
}

}  // namespace

double LYRHostClockSeconds() { return static_cast<double>(HostNanoseconds()) / 1e9; }

MediaTimeline::MediaTimeline() { Resample(); }

int64_t MediaTimeline::Delta() {
  // fetch_add returns the old count, so calls 1, 1001, 2001 and so on resample.
  if (count_.fetch_add(1, std::memory_order_relaxed) % 1000 == 0) Resample();
  return delta_us_.load(std::memory_order_relaxed);
}

base::TimeTicks MediaTimeline::FromHostMicroseconds(int64_t us) {
  return base::TimeTicks::FromInternalValue(SaturatingAdd(Delta(), us));
}

base::TimeTicks MediaTimeline::FromHostTicks(uint64_t ticks) {
  uint64_t us = ticks / kTicksPerMicrosecond;
  return FromHostMicroseconds(us > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                                  ? std::numeric_limits<int64_t>::max()
                                  : static_cast<int64_t>(us));
}

double MediaTimeline::ToHostSeconds(base::TimeTicks runtime) {
  return (static_cast<double>(runtime.ToInternalValue()) - static_cast<double>(Delta())) / 1e6;
}

double MediaTimeline::ToRuntimeSeconds(base::TimeTicks runtime) {
  const double delta = static_cast<double>(Delta());
  return (static_cast<double>(runtime.ToInternalValue()) + delta - delta) / 1e6;
}

void MediaTimeline::Resample() {
  // Holding the lock across both clock readings and the store keeps an older measurement from
  // overwriting a newer one.
  std::lock_guard<std::mutex> lock(update_lock_);
  const uint64_t host = HostNanoseconds();
  const int64_t runtime = base::TimeTicks::Now().ToInternalValue();
  delta_us_.store(runtime - static_cast<int64_t>(host / kTicksPerMicrosecond),
                  std::memory_order_relaxed);
}
