#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "base/time/time.h"

// Maps between host-clock times (the monotonic clock producers stamp their
// media with) and the runtime's clock: runtime − host, sampled at creation
// and again every 1000th conversion in either direction. On this host both
// are the monotonic clock, so the offset stays near zero, but nothing relies
// on it. Owned by the session; used from any thread.
// The host clock now, in seconds: the presentation time producers stamp
// their frames with.
double LYRHostClockSeconds();

class MediaTimeline {
 public:
  // Host ticks are nanoseconds: 1000 per microsecond, never zero.
  static constexpr uint64_t kTicksPerMicrosecond = 1000;

  MediaTimeline();

  base::TimeTicks FromHostMicroseconds(int64_t us);
  base::TimeTicks FromHostTicks(uint64_t ticks);
  // A runtime time as host-clock seconds.
  double ToHostSeconds(base::TimeTicks runtime);
  // A runtime time as runtime-clock seconds: the offset is added and taken
  // off again, so only the conversion count changes.
  double ToRuntimeSeconds(base::TimeTicks runtime);

 private:
  int64_t Delta();
  void Resample();

  std::atomic<int64_t> delta_us_{0};
  std::atomic<uint32_t> count_{0};
  std::mutex update_lock_;
};
