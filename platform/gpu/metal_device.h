#ifndef PLATFORM_GPU_METAL_DEVICE_H_
#define PLATFORM_GPU_METAL_DEVICE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/media/pixel_buffer.h"

// A narrow Metal-style GPU interface over Vulkan (Mesa's lavapipe here):
// devices, command queues, command buffers with completion handlers, render
// pipelines with one colour attachment, buffers, textures (optionally over a
// buffer), a shader library of SPIR-V functions and a texture cache over
// pixel-buffer planes. Objects are shared_ptr-owned; a command buffer keeps
// everything it uses alive until it completed. Encoding happens on one
// thread at a time; completion handlers run on the queue's own thread.
namespace platform::gpu {

enum class MTLPixelFormat { kInvalid, kR8Unorm, kRG8Unorm, kRGBA8Unorm };
enum class MTLCommandBufferStatus { kNotEnqueued, kCommitted, kCompleted, kError };

struct MTLError {
  int32_t code = 0;
  std::string description;
};

class MTLDevice;
class MTLBuffer;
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

class MTLFunction {
 public:
  ~MTLFunction();
  const std::string& name() const { return name_; }

 private:
  friend class MTLLibrary;
  friend class MTLDevice;
  std::shared_ptr<VulkanDevice> device_;
  uint64_t module_ = 0;
  std::string name_;
};

class MTLLibrary {
 public:
  std::shared_ptr<MTLFunction> newFunctionWithName(const std::string& name) const;
  std::string label;

 private:
  friend class MTLDevice;
  std::map<std::string, std::shared_ptr<MTLFunction>> functions_;
};

struct MTLRenderPipelineDescriptor {
  std::string label;
  std::shared_ptr<MTLFunction> vertexFunction;
  std::shared_ptr<MTLFunction> fragmentFunction;
  MTLPixelFormat colorAttachmentPixelFormat = MTLPixelFormat::kInvalid;
};

class MTLRenderPipelineState {
 public:
  ~MTLRenderPipelineState();
  const std::string& label() const { return label_; }

 private:
  friend class MTLDevice;
  friend class MTLCommandBuffer;
  std::shared_ptr<VulkanDevice> device_;
  uint64_t set_layout_ = 0, pipeline_layout_ = 0, render_pass_ = 0, pipeline_ = 0, sampler_ = 0;
  MTLPixelFormat format_ = MTLPixelFormat::kInvalid;
  std::string label_;
};

// One colour attachment; load "don't care", store "store".
struct MTLRenderPassDescriptor {
  std::shared_ptr<MTLTexture> colorAttachment;
};

struct MTLViewport {
  double originX = 0, originY = 0, width = 0, height = 0;
};

class MTLCommandBuffer;

// Records one render pass of a command buffer.
class MTLRenderCommandEncoder {
 public:
  std::string label;
  void setRenderPipelineState(std::shared_ptr<MTLRenderPipelineState> state) { state_ = std::move(state); }
  // Index 0 and 1: vertex attribute streams (float2 each); 2: the vertex
  // function's constant buffer.
  void setVertexBuffer(std::shared_ptr<MTLBuffer> buffer, size_t offset, int index);
  void setFragmentTexture(std::shared_ptr<MTLTexture> texture, int index);
  void setViewport(const MTLViewport& viewport) { viewport_ = viewport; has_viewport_ = true; }
  void drawTriangles(int vertexStart, int vertexCount);
  void endEncoding();

 private:
  friend class MTLCommandBuffer;
  explicit MTLRenderCommandEncoder(MTLCommandBuffer* owner, MTLRenderPassDescriptor pass)
      : owner_(owner), pass_(std::move(pass)) {}
  MTLCommandBuffer* owner_;
  MTLRenderPassDescriptor pass_;
  std::shared_ptr<MTLRenderPipelineState> state_;
  std::shared_ptr<MTLBuffer> vertex_[3];
  size_t vertex_offset_[3] = {};
  std::shared_ptr<MTLTexture> texture_;
  MTLViewport viewport_;
  bool has_viewport_ = false;
  int first_ = 0, count_ = 0;
  bool ended_ = false;
};

struct MTLCommandCompletions;

class MTLCommandBuffer : public std::enable_shared_from_this<MTLCommandBuffer> {
 public:
  ~MTLCommandBuffer();
  // nullptr once committed or while another encoder is open.
  std::shared_ptr<MTLRenderCommandEncoder> renderCommandEncoderWithDescriptor(
      const MTLRenderPassDescriptor& pass);
  void addCompletedHandler(std::function<void(MTLCommandBuffer&)> handler);
  void commit();
  // Blocks until the work completed (for tests and replaceRegion).
  void waitUntilCompleted();
  MTLCommandBufferStatus status() const { return status_; }
  const std::shared_ptr<MTLError>& error() const { return error_; }
  // Whether the buffer still holds Vulkan objects (command buffer, fence,
  // framebuffers, descriptor pool).
  bool holdsGpuObjectsForTesting() const {
    return command_buffer_ || descriptor_pool_ || fence_ || !framebuffers_.empty();
  }

 private:
  friend class MTLCommandQueue;
  friend class MTLRenderCommandEncoder;
  friend struct MTLCommandCompletions;
  void Record(MTLRenderCommandEncoder& encoder);
  void Finish(bool ok);
  void ReleaseGpuObjects();

  std::shared_ptr<VulkanDevice> device_;
  std::shared_ptr<MTLCommandCompletions> completions_;
  uint64_t command_buffer_ = 0, descriptor_pool_ = 0, fence_ = 0;
  std::vector<uint64_t> framebuffers_;
  std::vector<std::shared_ptr<void>> keep_alive_;
  std::vector<std::function<void(MTLCommandBuffer&)>> handlers_;
  std::shared_ptr<MTLRenderCommandEncoder> open_;
  MTLCommandBufferStatus status_ = MTLCommandBufferStatus::kNotEnqueued;
  std::shared_ptr<MTLError> error_;
  bool failed_ = false;
  bool handlers_done_ = false;  // guarded by the completion lock
};

// Command buffers of one queue complete in the order they were committed:
// their completion handlers run one buffer at a time, in that order, on a
// thread of the queue's (started while buffers are pending), as a picture
// producer that enqueues frames from the handlers expects.
class MTLCommandQueue {
 public:
  std::shared_ptr<MTLCommandBuffer> commandBuffer();

 private:
  friend class MTLDevice;
  std::shared_ptr<VulkanDevice> device_;
  // Shared with its committed buffers, so a buffer completes even when its
  // queue is gone.
  std::shared_ptr<MTLCommandCompletions> completions_;
};

class MTLTextureCache;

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

#endif  // PLATFORM_GPU_METAL_DEVICE_H_
