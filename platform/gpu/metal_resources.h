#ifndef PLATFORM_GPU_METAL_RESOURCES_H_
#define PLATFORM_GPU_METAL_RESOURCES_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/gpu/metal_types.h"
#include "platform/media/pixel_buffer.h"

// What the GPU reads and writes: buffers of shared memory, textures (on
// their own, over a buffer, or over a pixel-buffer plane through the texture
// cache).
namespace platform::gpu {

class MTLDevice;
struct VulkanDevice;

class MTLBuffer {
 public:
  ~MTLBuffer();
  void* contents() const { return mapped_; }
  size_t length() const { return length_; }
  std::string label;

 private:
  friend class MTLDevice;
  friend class MTLCommandBuffer;
  friend class MTLTexture;
  MTLBuffer() = default;
  std::shared_ptr<VulkanDevice> device_;
  uint64_t buffer_ = 0, memory_ = 0;
  void* mapped_ = nullptr;
  size_t length_ = 0;
};

class MTLTexture {
 public:
  ~MTLTexture();
  int width() const { return width_; }
  int height() const { return height_; }
  MTLPixelFormat pixelFormat() const { return format_; }
  // Copies `bytesPerRow`-strided rows into the texture (and waits).
  bool replaceRegion(const void* bytes, size_t bytesPerRow);
  // Reads the texture back (waits); rows of width × bytes per pixel.
  std::vector<uint8_t> readBack();

 private:
  friend class MTLDevice;
  friend class MTLCommandBuffer;
  friend class MTLRenderCommandEncoder;
  friend class MTLTextureCache;
  MTLTexture() = default;
  std::shared_ptr<VulkanDevice> device_;
  uint64_t image_ = 0, memory_ = 0, view_ = 0;
  int width_ = 0, height_ = 0;
  MTLPixelFormat format_ = MTLPixelFormat::kInvalid;
  int layout_ = 0;  // the image's current layout
  // Set for a texture over a buffer: rendering into it is copied there.
  std::shared_ptr<MTLBuffer> backing_;
  size_t backing_bytes_per_row_ = 0;
  // Set for a texture over a pixel-buffer plane: read back on release.
  std::function<void(MTLTexture&)> on_release_;
};

// Status codes of the texture cache: 0 is success.
enum MTLTextureCacheStatus : int32_t {
  kMTLTextureCacheOk = 0,
  kMTLTextureCacheErrorInvalidArgument = -6690,
};

// Textures over pixel-buffer planes: memory is not shared here, so a
// texture's rendered contents are read back into its plane when the texture
// is released.
class MTLTextureCache {
 public:
  static MTLTextureCacheStatus create(const std::shared_ptr<MTLDevice>& device,
                                      std::shared_ptr<MTLTextureCache>* out);
  MTLTextureCacheStatus createTextureFromImage(const std::shared_ptr<PixelBuffer>& buffer,
                                               MTLPixelFormat format, int width, int height,
                                               size_t plane, std::shared_ptr<MTLTexture>* out);

 private:
  std::shared_ptr<MTLDevice> device_;
};

}  // namespace platform::gpu

#endif  // PLATFORM_GPU_METAL_RESOURCES_H_
