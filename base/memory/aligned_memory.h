#ifndef BASE_MEMORY_ALIGNED_MEMORY_H_
#define BASE_MEMORY_ALIGNED_MEMORY_H_

#include <cstddef>
#include <memory>

namespace base {

// Memory aligned to `alignment` (a power of two and a multiple of the
// pointer size). Running out of memory is fatal. Free with AlignedFree.
void* AlignedAlloc(size_t size, size_t alignment);
void AlignedFree(void* ptr);

struct AlignedFreeDeleter {
  void operator()(void* ptr) const { AlignedFree(ptr); }
};

}  // namespace base

#endif  // BASE_MEMORY_ALIGNED_MEMORY_H_
