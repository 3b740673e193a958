#ifndef BASE_IOS_DEVICE_UTIL_H_
#define BASE_IOS_DEVICE_UTIL_H_

#include <cstdint>
#include <string>

namespace ios::device_util {

// The hardware identifier of the machine ("x86_64").
std::string GetPlatform();
// Physical memory is at least `ram_in_mb` MiB; false when it can't be read.
bool RamIsAtLeast(uint64_t ram_in_mb);
// RamIsAtLeast(900).
bool RamIsAtLeast1024Mb();
// Exactly one processor is configured; false when the count can't be read.
bool IsSingleCoreDevice();

// The comparison behind RamIsAtLeast, for a given total.
bool RamBytesAreAtLeast(uint64_t ram_bytes, uint64_t ram_in_mb);

}  // namespace ios::device_util

#endif  // BASE_IOS_DEVICE_UTIL_H_
