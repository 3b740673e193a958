#ifndef PLATFORM_GPU_METAL_TYPES_H_
#define PLATFORM_GPU_METAL_TYPES_H_

#include <cstdint>
#include <string>

// The values the GPU interface's objects are described with.
namespace platform::gpu {

enum class MTLPixelFormat { kInvalid, kR8Unorm, kRG8Unorm, kRGBA8Unorm };
enum class MTLCommandBufferStatus { kNotEnqueued, kCommitted, kCompleted, kError };

struct MTLError {
  int32_t code = 0;
  std::string description;
};

}  // namespace platform::gpu

#endif  // PLATFORM_GPU_METAL_TYPES_H_
