#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

// Bytes this process may still allocate before the system steps in: the
// room left under its control group's limit (memory.max − memory.current,
// cgroup v2) when it has one, the kernel's MemAvailable estimate otherwise,
// and the smaller of the two when both are known. 0 when neither can be
// read. Any thread. The files are read at most every 100 ms (a video path
// asks several times per frame); in between the last figure stands.
uint64_t AvailableMemory();

// The same from explicit files: the process's cgroup list (/proc/self/cgroup),
// the cgroup v2 mount (/sys/fs/cgroup) and the memory summary (/proc/meminfo).
uint64_t AvailableMemoryFrom(const std::string& self_cgroup, const std::string& cgroup_mount,
                             const std::string& meminfo);

// A figure read again only once `interval` has passed since the last read;
// the callers in between get the last one. Any thread (the read runs under
// a lock, so two threads never read at once).
class ThrottledReading {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  ThrottledReading(std::function<uint64_t()> read, std::chrono::nanoseconds interval, Clock now);
  uint64_t get();

 private:
  const std::function<uint64_t()> read_;
  const std::chrono::nanoseconds interval_;
  const Clock now_;
  std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> read_at_;  // guarded by mutex_
  uint64_t value_ = 0;                                             // guarded by mutex_
};

}  // namespace platform
