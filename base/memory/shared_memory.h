#ifndef BASE_MEMORY_SHARED_MEMORY_H_
#define BASE_MEMORY_SHARED_MEMORY_H_

namespace base {

// A descriptor of shared memory; nothing in this system shares memory, so
// only the null handle exists.
struct SharedMemoryHandle {
  int fd = -1;
  bool operator==(const SharedMemoryHandle& other) const { return fd == other.fd; }
};

class SharedMemory {
 public:
  static SharedMemoryHandle NULLHandle() { return SharedMemoryHandle(); }
};

}  // namespace base

#endif  // BASE_MEMORY_SHARED_MEMORY_H_
