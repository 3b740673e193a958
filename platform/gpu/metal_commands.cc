/*
 * Records render passes into Vulkan command buffers, submits them and reports their completion. An
 * encoder only gathers state; endEncoding hands it to Record, which writes the barriers, the draw
 * and an optional copy to a backing buffer. commit ends the command buffer, so encoders must be
 * ended before it, then submits and queues it for a drainer thread, which waits on the fence, runs
 * the handlers, frees the GPU objects and finally wakes waiters. A pass that cannot be recorded
 * makes the whole buffer end in error without being submitted.
 */
#include "platform/gpu/metal_commands.h"

#include <vulkan/vulkan.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/gpu/internal/vulkan_device.h"
#include "platform/gpu/metal_device.h"

namespace platform::gpu {

std::shared_ptr<MTLCommandQueue> MTLDevice::newCommandQueue() {
  auto q = std::shared_ptr<MTLCommandQueue>(new MTLCommandQueue());
  q->device_ = device_;
  // Shared with each buffer, so a buffer still completes if the queue object is released first.
  q->completions_ = std::make_shared<MTLCommandCompletions>();
  return q;
}

std::shared_ptr<MTLCommandBuffer> MTLCommandQueue::commandBuffer() {
  VkCommandBuffer cb = device_->Allocate();
  if (!cb) return nullptr;
  auto b = std::shared_ptr<MTLCommandBuffer>(new MTLCommandBuffer());
  b->device_ = device_;
  b->completions_ = completions_;
  b->signal_ = std::make_shared<MTLCommandBufferSignal>();
  b->command_buffer_ = Raw(cb);
  // Room for eight recorded passes: each takes one set with one uniform buffer and one image. If a
  // set cannot be allocated, Record marks the buffer as failed.
  VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 8},
                                   {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 8}};
  VkDescriptorPoolCreateInfo dpi{};
  dpi.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  dpi.maxSets = 8;
  dpi.poolSizeCount = 2;
  dpi.pPoolSizes = sizes;
  VkDescriptorPool pool;
  if (vkCreateDescriptorPool(device_->device, &dpi, nullptr, &pool) != VK_SUCCESS) return nullptr;
  b->descriptor_pool_ = Raw(pool);
  return b;
}

MTLCommandBuffer::~MTLCommandBuffer() {
  if (status_ == MTLCommandBufferStatus::kCommitted) waitUntilCompleted();
  ReleaseGpuObjects();
}

// Must run only when the GPU no longer uses these objects: from Finish, after any fence wait, or
// from the destructor.
void MTLCommandBuffer::ReleaseGpuObjects() {
  VkDevice d = device_->device;
  for (uint64_t f : framebuffers_) vkDestroyFramebuffer(d, Handle<VkFramebuffer>(f), nullptr);
  framebuffers_.clear();
  if (descriptor_pool_) vkDestroyDescriptorPool(d, Handle<VkDescriptorPool>(descriptor_pool_), nullptr);
  if (fence_) vkDestroyFence(d, Handle<VkFence>(fence_), nullptr);
  if (command_buffer_) device_->Free(Handle<VkCommandBuffer>(command_buffer_));
  // Zeroed handles let the destructor call this again after Finish without freeing anything twice.
  descriptor_pool_ = fence_ = command_buffer_ = 0;
}

std::shared_ptr<MTLRenderCommandEncoder> MTLCommandBuffer::renderCommandEncoderWithDescriptor(
    const MTLRenderPassDescriptor& pass) {
  // Passes go one after another into the same command buffer, so a new encoder is refused while
  // the last is open, as it is after commit or without a target.
  if (status_ != MTLCommandBufferStatus::kNotEnqueued || (open_ && !open_->ended_) ||
      !pass.colorAttachment) {
    return nullptr;
  }
  open_ = std::shared_ptr<MTLRenderCommandEncoder>(new MTLRenderCommandEncoder(this, pass));
  return open_;
}

void MTLRenderCommandEncoder::setVertexBuffer(std::shared_ptr<MTLBuffer> buffer, size_t offset, int index) {
  // Slots 0 and 1 become vertex bindings and slot 2 the uniform buffer; other indices are ignored,
  // and Record needs all three filled.
  if (index < 0 || index > 2) return;
  vertex_[index] = std::move(buffer);
  vertex_offset_[index] = offset;
}

void MTLRenderCommandEncoder::setFragmentTexture(std::shared_ptr<MTLTexture> texture, int index) {
  if (index == 0) texture_ = std::move(texture);
}

void MTLRenderCommandEncoder::drawTriangles(int vertexStart, int vertexCount) {
  // Record issues one draw per encoder, so a second call replaces the first range.
  first_ = vertexStart;
  count_ = vertexCount;
}

void MTLRenderCommandEncoder::endEncoding() {
  if (ended_) return;
  ended_ = true;
  owner_->Record(*this);
}

void MTLCommandBuffer::Record(MTLRenderCommandEncoder& e) {
  auto& target = *e.pass_.colorAttachment;
  // The framebuffer made from the target must fit the render pass held by the pipeline state,
  // hence the format comparison.
  if (!e.state_ || !e.texture_ || !e.vertex_[0] || !e.vertex_[1] || !e.vertex_[2] ||
      e.state_->format_ != target.format_ || e.count_ <= 0) {
    failed_ = true;  // an incomplete pass: the buffer reports an error
    return;
  }
  VkDevice d = device_->device;
  VkCommandBuffer cb = Handle<VkCommandBuffer>(command_buffer_);
  auto& src = *e.texture_;
  // Both barriers are recorded before the render pass begins, as layout changes like these are not
  // allowed inside it. Transition updates layout_ while recording, not when the GPU runs, so
  // buffers that share a texture must be committed in the order they were recorded.
  Transition(cb, src, Handle<VkImage>(src.image_), src.layout_, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  Transition(cb, target, Handle<VkImage>(target.image_), target.layout_,
             VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);

  VkImageView view = Handle<VkImageView>(target.view_);
  VkFramebufferCreateInfo fci{};
  fci.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
  fci.renderPass = Handle<VkRenderPass>(e.state_->render_pass_);
  fci.attachmentCount = 1;
  fci.pAttachments = &view;
  fci.width = static_cast<uint32_t>(target.width_);
  fci.height = static_cast<uint32_t>(target.height_);
  fci.layers = 1;
  VkFramebuffer framebuffer;
  if (vkCreateFramebuffer(d, &fci, nullptr, &framebuffer) != VK_SUCCESS) {
    failed_ = true;
    return;
  }
  framebuffers_.push_back(Raw(framebuffer));

  VkDescriptorSetLayout setLayout = Handle<VkDescriptorSetLayout>(e.state_->set_layout_);
  VkDescriptorSetAllocateInfo dai{};
  dai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
  dai.descriptorPool = Handle<VkDescriptorPool>(descriptor_pool_);
  dai.descriptorSetCount = 1;
  dai.pSetLayouts = &setLayout;
  VkDescriptorSet set;
  if (vkAllocateDescriptorSets(d, &dai, &set) != VK_SUCCESS) {
    failed_ = true;
    return;
  }
  // The shader sees 48 bytes from the given offset: offset 256 covers bytes 256 to 303. Vulkan
  // requires the offset to be a multiple of the device's minUniformBufferOffsetAlignment and the
  // range to fit in the buffer.
  VkDescriptorBufferInfo ubo{Handle<VkBuffer>(e.vertex_[2]->buffer_), e.vertex_offset_[2], 48};
  VkDescriptorImageInfo image{Handle<VkSampler>(e.state_->sampler_), Handle<VkImageView>(src.view_),
                              VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  VkWriteDescriptorSet writes[2] = {};
  writes[0].sType = writes[1].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
  writes[0].dstSet = writes[1].dstSet = set;
  writes[0].dstBinding = 0;
  writes[0].descriptorCount = 1;
  writes[0].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
  writes[0].pBufferInfo = &ubo;
  writes[1].dstBinding = 1;
  writes[1].descriptorCount = 1;
  writes[1].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  writes[1].pImageInfo = &image;
  vkUpdateDescriptorSets(d, 2, writes, 0, nullptr);

  VkRenderPassBeginInfo rbi{};
  rbi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
  rbi.renderPass = fci.renderPass;
  rbi.framebuffer = framebuffer;
  rbi.renderArea = {{0, 0}, {fci.width, fci.height}};
  vkCmdBeginRenderPass(cb, &rbi, VK_SUBPASS_CONTENTS_INLINE);
  vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, Handle<VkPipeline>(e.state_->pipeline_));
  VkBuffer vbs[2] = {Handle<VkBuffer>(e.vertex_[0]->buffer_), Handle<VkBuffer>(e.vertex_[1]->buffer_)};
  VkDeviceSize offsets[2] = {e.vertex_offset_[0], e.vertex_offset_[1]};
  vkCmdBindVertexBuffers(cb, 0, 2, vbs, offsets);
  vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS,
                          Handle<VkPipelineLayout>(e.state_->pipeline_layout_), 0, 1, &set, 0, nullptr);
  const MTLViewport v = e.has_viewport_ ? e.viewport_
                                         : MTLViewport{0, 0, double(target.width_), double(target.height_)};
  VkViewport viewport{float(v.originX), float(v.originY), float(v.width), float(v.height), 0, 1};
  vkCmdSetViewport(cb, 0, 1, &viewport);
  VkRect2D scissor{{0, 0}, {fci.width, fci.height}};
  vkCmdSetScissor(cb, 0, 1, &scissor);
  vkCmdDraw(cb, static_cast<uint32_t>(e.count_), 1, static_cast<uint32_t>(e.first_), 0);
  vkCmdEndRenderPass(cb);

  if (target.backing_) {
    Transition(cb, target, Handle<VkImage>(target.image_), target.layout_,
               VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    VkBufferImageCopy region{};
    // Vulkan counts the row length in pixels, not bytes: 256 bytes per row of RG8 give 256 / 2 =
    // 128. The stride must be a whole number of pixels, or the division drops the rest and the
    // rows shift.
    region.bufferRowLength = static_cast<uint32_t>(target.backing_bytes_per_row_ / BytesPerPixel(target.format_));
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {fci.width, fci.height, 1};
    vkCmdCopyImageToBuffer(cb, Handle<VkImage>(target.image_), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                           Handle<VkBuffer>(target.backing_->buffer_), 1, &region);
    // Waiting for the fence does not by itself make the copied bytes visible to the CPU; this
    // barrier does, for reads made after the wait.
    VkMemoryBarrier host{};
  host.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    host.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    host.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &host,
                         0, nullptr, 0, nullptr);
    keep_alive_.push_back(target.backing_);
  }
  // The caller may drop these right after endEncoding, and a later pass replaces open_, so the
  // buffer holds them until Finish.
  keep_alive_.push_back(e.pass_.colorAttachment);
  keep_alive_.push_back(e.texture_);
  keep_alive_.push_back(e.state_);
  for (auto& b : e.vertex_) keep_alive_.push_back(b);
}

void MTLCommandBuffer::addCompletedHandler(std::function<void(MTLCommandBuffer&)> handler) {
  // A handler added after commit is dropped without notice, since the drainer may already be
  // taking the list.
  if (status_ == MTLCommandBufferStatus::kNotEnqueued) handlers_.push_back(std::move(handler));
}

// Whether a committed buffer's waiters may go on.
struct MTLCommandBufferSignal {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;  // guarded by mutex
};

// The committed buffers of a queue, waited for and finished in order by one
// drainer thread at a time. The drainer exits when none is left, so an idle
// queue holds no thread.
struct MTLCommandCompletions {
  struct Entry {
    std::shared_ptr<MTLCommandBuffer> buffer;
    bool submitted;  // false: finish it as failed, without waiting
  };

  static void Add(const std::shared_ptr<MTLCommandCompletions>& self, Entry entry) {
    std::lock_guard<std::mutex> lock(self->mutex);
    self->pending.push_back(std::move(entry));
    if (self->draining) return;
    self->draining = true;
    // The thread's copy of self keeps this object alive even after the queue and its buffers are
    // gone.
    std::thread([self] { self->Drain(); }).detach();
  }

  void Drain() {
    for (;;) {
      Entry entry;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (pending.empty()) {
          // Cleared under the same lock as the emptiness check: an Add that comes later sees false
          // and starts a new drainer, so no entry is left stranded.
          draining = false;
          return;
        }
        entry = std::move(pending.front());
        pending.pop_front();
      }
      bool done = false;
      // A fence that was never submitted would never signal, and the endless wait would block
      // every later entry.
      if (entry.submitted) {
        VkFence f = Handle<VkFence>(entry.buffer->fence_);
        done = vkWaitForFences(entry.buffer->device_->device, 1, &f, VK_TRUE, UINT64_MAX) == VK_SUCCESS;
      }
      // This thread lets go of the buffer, and so of all that it and its
      // handlers held (the device too, once nothing else holds it), before
      // the waiters hear of it: a waiter may end the process at once, and
      // GPU objects still alive then were left for the driver to tear down
      // at exit (the leak checker reports a live pipeline as leaked).
      const std::shared_ptr<MTLCommandBufferSignal> signal = entry.buffer->signal_;
      entry.buffer->Finish(done);
      // This may destroy the buffer, which is why signal was copied out first.
      entry.buffer.reset();
      {
        std::lock_guard<std::mutex> lock(signal->mutex);
        signal->done = true;
      }
      signal->cv.notify_all();
    }
  }

  std::mutex mutex;
  std::deque<Entry> pending;  // guarded by mutex
  bool draining = false;      // guarded by mutex
};

void MTLCommandBuffer::commit() {
  if (status_ != MTLCommandBufferStatus::kNotEnqueued) return;
  VkCommandBuffer cb = Handle<VkCommandBuffer>(command_buffer_);
  vkEndCommandBuffer(cb);
  {
    // waitUntilCompleted reads status_ under this mutex. The change comes before Add, since the
    // drainer could otherwise finish the buffer first and have its final status overwritten.
    std::lock_guard<std::mutex> lock(signal_->mutex);
    status_ = MTLCommandBufferStatus::kCommitted;
  }
  // A buffer that cannot run still completes in its turn, as failed.
  if (failed_) {
    MTLCommandCompletions::Add(completions_, {shared_from_this(), false});
    return;
  }
  VkFenceCreateInfo fi{};
  fi.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
  VkFence fence;
  vkCreateFence(device_->device, &fi, nullptr, &fence);
  fence_ = Raw(fence);
  VkSubmitInfo submit{};
  submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &cb;
  bool ok;
  {
    std::lock_guard<std::mutex> lock(device_->mutex);
    ok = vkQueueSubmit(device_->queue, 1, &submit, fence) == VK_SUCCESS;
  }
  // The handlers run on the queue's thread, once the GPU is done.
  MTLCommandCompletions::Add(completions_, {shared_from_this(), ok});
}

void MTLCommandBuffer::Finish(bool ok) {
  if (!ok) error_ = std::make_shared<MTLError>(MTLError{3, "the command buffer could not execute"});
  {
    std::lock_guard<std::mutex> lock(signal_->mutex);
    status_ = ok ? MTLCommandBufferStatus::kCompleted : MTLCommandBufferStatus::kError;
  }
  {
    // Handlers see the final status_, but done is still false: one that calls waitUntilCompleted
    // on this buffer would block the drainer for good.
    auto handlers = std::move(handlers_);
    for (auto& h : handlers) h(*this);
  }  // what the handlers captured goes with them, here
  keep_alive_.clear();
  open_.reset();
  // Also when a waiter holds the buffer on, its GPU objects are of no more
  // use: they go now, on this thread.
  ReleaseGpuObjects();
}

void MTLCommandBuffer::waitUntilCompleted() {
  std::unique_lock<std::mutex> lock(signal_->mutex);
  // Returns at once before commit, when nothing is due to signal. Otherwise it waits for done
  // rather than for the final status_, so by then the handlers have run and the drainer has let go
  // of the buffer.
  signal_->cv.wait(lock, [&] { return signal_->done || status_ == MTLCommandBufferStatus::kNotEnqueued; });
}

bool MTLCommandBuffer::completionSignalledForTesting() const {
  std::lock_guard<std::mutex> lock(signal_->mutex);
  return signal_->done;
}

}  // namespace platform::gpu
