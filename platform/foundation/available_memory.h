#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// Bytes this process may still allocate before the system steps in: the
// room left under its control group's limit (memory.max − memory.current,
// cgroup v2) when it has one, the kernel's MemAvailable estimate otherwise,
// and the smaller of the two when both are known. 0 when neither can be
// read. Any thread; reads the files at each call.
uint64_t AvailableMemory();

// The same from explicit files: the process's cgroup list (/proc/self/cgroup),
// the cgroup v2 mount (/sys/fs/cgroup) and the memory summary (/proc/meminfo).
uint64_t AvailableMemoryFrom(const std::string& self_cgroup, const std::string& cgroup_mount,
                             const std::string& meminfo);

}  // namespace platform
