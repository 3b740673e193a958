#ifndef PLATFORM_GPU_METAL_COMMANDS_H_
#define PLATFORM_GPU_METAL_COMMANDS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/gpu/metal_pipelines.h"
#include "platform/gpu/metal_resources.h"
#include "platform/gpu/metal_types.h"

// Command submission: a queue, its command buffers with completion handlers,
// and the render-pass encoder that records into a buffer.
namespace platform::gpu {

struct VulkanDevice;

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
struct MTLCommandBufferSignal;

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
  // Whether its waiters have been told that it completed.
  bool completionSignalledForTesting() const;

 private:
  friend class MTLCommandQueue;
  friend class MTLRenderCommandEncoder;
  friend struct MTLCommandCompletions;
  void Record(MTLRenderCommandEncoder& encoder);
  // Runs and then drops the handlers, and releases what the buffer holds
  // for the GPU; its waiters are told afterwards, by the queue's thread.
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
  // Tells the waiters; shared with the queue's thread, which lets go of the
  // buffer before it tells them.
  std::shared_ptr<MTLCommandBufferSignal> signal_;
};

// Command buffers of one queue complete in the order they were committed:
// their completion handlers run one buffer at a time, in that order, on a
// thread of the queue's (started while buffers are pending), as a picture
// producer that enqueues frames from the handlers expects. That thread has
// let go of a buffer, its handlers and what they captured by the time the
// buffer's waiters hear that it completed.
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

}  // namespace platform::gpu

#endif  // PLATFORM_GPU_METAL_COMMANDS_H_
