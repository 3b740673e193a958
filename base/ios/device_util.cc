/*
 * Answers questions about the machine by asking the operating system on each call.
 */
#include "base/ios/device_util.h"

#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace ios::device_util {

std::string GetPlatform() {
  utsname name;
  if (uname(&name) != 0) return std::string();
  return name.machine;
}

bool RamBytesAreAtLeast(uint64_t ram_bytes, uint64_t ram_in_mb) {
  // The division drops a partial MiB: 943718399 bytes, one short of 900 MiB, count as 899.
  return ram_bytes / (1024 * 1024) >= ram_in_mb;
}

bool RamIsAtLeast(uint64_t ram_in_mb) {
  struct sysinfo info;
  if (sysinfo(&info) != 0) return false;
  // totalram counts units of mem_unit bytes; the cast makes the product 64 bits wide.
  return RamBytesAreAtLeast(static_cast<uint64_t>(info.totalram) * info.mem_unit, ram_in_mb);
}

bool RamIsAtLeast1024Mb() { return RamIsAtLeast(900); }

bool IsSingleCoreDevice() { return sysconf(_SC_NPROCESSORS_CONF) == 1; }

}  // namespace ios::device_util
