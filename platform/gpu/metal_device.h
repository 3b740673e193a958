#ifndef PLATFORM_GPU_METAL_DEVICE_H_
#define PLATFORM_GPU_METAL_DEVICE_H_

#include <memory>
#include <vector>

#include "platform/gpu/metal_commands.h"
#include "platform/gpu/metal_pipelines.h"
#include "platform/gpu/metal_resources.h"
#include "platform/gpu/metal_types.h"

// A narrow Metal-style GPU interface over Vulkan (Mesa's lavapipe here):
// devices, command queues, command buffers with completion handlers, render
// pipelines with one colour attachment, buffers, textures (optionally over a
// buffer), a shader library of SPIR-V functions and a texture cache over
// pixel-buffer planes. Objects are shared_ptr-owned; a command buffer keeps
// everything it uses alive until it completed. Encoding happens on one
// thread at a time; completion handlers run on the queue's own thread.
namespace platform::gpu {

struct VulkanDevice;

class MTLDevice : public std::enable_shared_from_this<MTLDevice> {
 public:
  MTLDevice() = default;
  // The system's default device; nullptr when there is no Vulkan device.
  static std::shared_ptr<MTLDevice> createSystemDefaultDevice();
  ~MTLDevice();

  std::shared_ptr<MTLCommandQueue> newCommandQueue();
  // Shared (CPU-visible) memory, zeroed.
  std::shared_ptr<MTLBuffer> newBuffer(size_t length);
  std::shared_ptr<MTLBuffer> newBuffer(const void* bytes, size_t length);
  std::shared_ptr<MTLTexture> newTexture(MTLPixelFormat format, int width, int height);
  // A texture whose rendered contents land in `buffer` at `bytesPerRow`.
  std::shared_ptr<MTLTexture> newTextureOverBuffer(const std::shared_ptr<MTLBuffer>& buffer,
                                                   MTLPixelFormat format, int width, int height,
                                                   size_t bytesPerRow);
  // A library from the container (see tools/pack_shader_library.py);
  // nullptr with `error` set when it is malformed.
  std::shared_ptr<MTLLibrary> newLibraryWithData(const std::vector<uint8_t>& data, MTLError* error);
  std::shared_ptr<MTLRenderPipelineState> newRenderPipelineState(
      const MTLRenderPipelineDescriptor& descriptor, MTLError* error);

 private:
  friend class MTLTextureCache;
  friend class MTLTexture;
  std::shared_ptr<VulkanDevice> device_;
};

}  // namespace platform::gpu

#endif  // PLATFORM_GPU_METAL_DEVICE_H_
