/*
 * Allocates aligned blocks with posix_memalign, stopping the process on bad arguments or failure.
 */
#include "base/memory/aligned_memory.h"

#include <cstdlib>

#include "base/logging.h"

namespace base {

void* AlignedAlloc(size_t size, size_t alignment) {
  CHECK_GT(size, 0u);
  // A power of two shares no bit with its predecessor: 16 & 15 is 0, but 24 & 23 is 16.
  CHECK_EQ(alignment & (alignment - 1), 0u);
  CHECK_EQ(alignment % sizeof(void*), 0u);
  void* ptr = nullptr;
  int error = posix_memalign(&ptr, alignment, size);
  CHECK(error == 0 && ptr) << "posix_memalign of " << size << " bytes failed: " << error;
  return ptr;
}

void AlignedFree(void* ptr) { free(ptr); }

}  // namespace base
