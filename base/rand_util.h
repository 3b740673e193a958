#ifndef BASE_RAND_UTIL_H_
#define BASE_RAND_UTIL_H_

#include <cstddef>
#include <cstdint>
#include <functional>

namespace base {

// Fills output with length bytes from the kernel's random source. Never
// returns partial or fallback randomness: a source that fails stops the
// process.
void RandBytes(void* output, size_t length);

// Eight random bytes as a native unsigned 64-bit integer.
uint64_t RandUint64();

// Uniform integer in [min, max], both ends included; requires min <= max.
// The whole int range (2^32 values) is allowed.
int RandInt(int min, int max);

namespace internal {

// RandInt's arithmetic over a given source of 64-bit draws: draws above the
// largest multiple of the range are rejected so no residue is favoured.
int RandIntFromSource(int min, int max, const std::function<uint64_t()>& draw);

}  // namespace internal

}  // namespace base

#endif  // BASE_RAND_UTIL_H_
