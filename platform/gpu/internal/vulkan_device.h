#ifndef PLATFORM_GPU_INTERNAL_VULKAN_DEVICE_H_
#define PLATFORM_GPU_INTERNAL_VULKAN_DEVICE_H_

// What the GPU interface's files share underneath: the Vulkan objects of a
// device and the conversions between our handles and formats and Vulkan's.
// Only platform/gpu's own files include it.

#include <vulkan/vulkan.h>

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/gpu/metal_types.h"

namespace platform::gpu {

class MTLTexture;

// The Vulkan objects behind one device: instance, device, its one queue
// (submissions under a lock) and a command pool (used under the same lock).
struct VulkanDevice {
  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  uint32_t family = 0;
  VkCommandPool pool = VK_NULL_HANDLE;
  VkPhysicalDeviceMemoryProperties memory{};
  std::mutex mutex;

  ~VulkanDevice() {
    if (device) {
      vkDeviceWaitIdle(device);
      if (pool) vkDestroyCommandPool(device, pool, nullptr);
      vkDestroyDevice(device, nullptr);
    }
    // The instance is the process's (see ProcessInstance).
  }

  int32_t MemoryType(uint32_t bits, VkMemoryPropertyFlags flags) const {
    for (uint32_t i = 0; i < memory.memoryTypeCount; ++i) {
      if ((bits & (1u << i)) && (memory.memoryTypes[i].propertyFlags & flags) == flags) {
        return static_cast<int32_t>(i);
      }
    }
    return -1;
  }

  VkCommandBuffer Allocate() {
    std::lock_guard<std::mutex> lock(mutex);
    VkCommandBufferAllocateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    info.commandPool = pool;
    info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    info.commandBufferCount = 1;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    if (vkAllocateCommandBuffers(device, &info, &cb) != VK_SUCCESS) return VK_NULL_HANDLE;
    VkCommandBufferBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(cb, &begin);
    return cb;
  }

  void Free(VkCommandBuffer cb) {
    std::lock_guard<std::mutex> lock(mutex);
    vkFreeCommandBuffers(device, pool, 1, &cb);
  }

  // Ends, submits and waits for a command buffer made by Allocate.
  bool SubmitAndWait(VkCommandBuffer cb) {
    vkEndCommandBuffer(cb);
    VkFenceCreateInfo fi{};
  fi.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    VkFence fence = VK_NULL_HANDLE;
    vkCreateFence(device, &fi, nullptr, &fence);
    VkSubmitInfo submit{};
  submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cb;
    bool ok;
    {
      std::lock_guard<std::mutex> lock(mutex);
      ok = vkQueueSubmit(queue, 1, &submit, fence) == VK_SUCCESS;
    }
    ok = ok && vkWaitForFences(device, 1, &fence, VK_TRUE, UINT64_MAX) == VK_SUCCESS;
    vkDestroyFence(device, fence, nullptr);
    Free(cb);
    return ok;
  }
};

inline VkFormat Format(MTLPixelFormat f) {
  switch (f) {
    case MTLPixelFormat::kR8Unorm: return VK_FORMAT_R8_UNORM;
    case MTLPixelFormat::kRG8Unorm: return VK_FORMAT_R8G8_UNORM;
    case MTLPixelFormat::kRGBA8Unorm: return VK_FORMAT_R8G8B8A8_UNORM;
    case MTLPixelFormat::kInvalid: break;
  }
  return VK_FORMAT_UNDEFINED;
}

inline size_t BytesPerPixel(MTLPixelFormat f) {
  switch (f) {
    case MTLPixelFormat::kR8Unorm: return 1;
    case MTLPixelFormat::kRG8Unorm: return 2;
    case MTLPixelFormat::kRGBA8Unorm: return 4;
    case MTLPixelFormat::kInvalid: break;
  }
  return 0;
}

template <typename T>
inline T Handle(uint64_t v) { return reinterpret_cast<T>(static_cast<uintptr_t>(v)); }
template <typename T>
inline uint64_t Raw(T h) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h)); }

// Moves an image between layouts with a full barrier (simple and correct).
inline void Transition(VkCommandBuffer cb, MTLTexture& t, VkImage image, int& layout, VkImageLayout to) {
  (void)t;
  if (layout == to) return;
  VkImageMemoryBarrier b{};
  b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  b.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
  b.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  b.oldLayout = static_cast<VkImageLayout>(layout);
  b.newLayout = to;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = image;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0,
                       0, nullptr, 0, nullptr, 1, &b);
  layout = to;
}

}  // namespace platform::gpu

#endif  // PLATFORM_GPU_INTERNAL_VULKAN_DEVICE_H_
