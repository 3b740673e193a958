/*
 * Finds the first Vulkan device that can draw and wraps it for the rest of the GPU interface.
 * createSystemDefaultDevice fills one shared VulkanDevice in dependency order (instance, physical
 * device and queue family, logical device, queue, command pool) and wraps it in an MTLDevice only
 * once everything succeeded. Any failed step yields nullptr, so callers have one thing to check.
 */
#include "platform/gpu/metal_device.h"

#include <vulkan/vulkan.h>

#include <vector>

#include "platform/gpu/internal/vulkan_device.h"

namespace platform::gpu {

namespace {
// One Vulkan instance for the process, never destroyed: destroying it
// unloads the driver, whose own one-time allocations would then look leaked.
VkInstance ProcessInstance() {
  // A function-local static is initialised once, even with concurrent callers. A failure is kept
  // too: later calls get the same null handle without trying again.
  static VkInstance instance = [] {
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "lyra";
    app.apiVersion = VK_API_VERSION_1_0;
    VkInstanceCreateInfo ici{};
    ici.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    ici.pApplicationInfo = &app;
    VkInstance created = VK_NULL_HANDLE;
    if (vkCreateInstance(&ici, nullptr, &created) != VK_SUCCESS) return VkInstance{VK_NULL_HANDLE};
    return created;
  }();
  return instance;
}
}  // namespace

std::shared_ptr<MTLDevice> MTLDevice::createSystemDefaultDevice() {
  auto vk = std::make_shared<VulkanDevice>();
  vk->instance = ProcessInstance();
  if (vk->instance == VK_NULL_HANDLE) return nullptr;
  uint32_t count = 0;
  vkEnumeratePhysicalDevices(vk->instance, &count, nullptr);
  std::vector<VkPhysicalDevice> physicals(count);
  vkEnumeratePhysicalDevices(vk->instance, &count, physicals.data());
  for (VkPhysicalDevice p : physicals) {
    uint32_t n = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(p, &n, nullptr);
    std::vector<VkQueueFamilyProperties> families(n);
    vkGetPhysicalDeviceQueueFamilyProperties(p, &n, families.data());
    // The break leaves only the family loop, so the outer loop tests physical to stop at the first
    // match. A later failure does not go on to another device.
    for (uint32_t i = 0; i < n; ++i) {
      if (families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) {
        vk->physical = p;
        vk->family = i;
        break;
      }
    }
    if (vk->physical) break;
  }
  if (!vk->physical) return nullptr;
  vkGetPhysicalDeviceMemoryProperties(vk->physical, &vk->memory);
  const float priority = 1;
  VkDeviceQueueCreateInfo qci{};
  qci.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
  qci.queueFamilyIndex = vk->family;
  qci.queueCount = 1;
  qci.pQueuePriorities = &priority;
  VkDeviceCreateInfo dci{};
  dci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  dci.queueCreateInfoCount = 1;
  dci.pQueueCreateInfos = &qci;
  if (vkCreateDevice(vk->physical, &dci, nullptr, &vk->device) != VK_SUCCESS) return nullptr;
  vkGetDeviceQueue(vk->device, vk->family, 0, &vk->queue);
  VkCommandPoolCreateInfo pci{};
  pci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  // Lets one command buffer be reset by itself instead of resetting the whole pool.
  pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pci.queueFamilyIndex = vk->family;
  if (vkCreateCommandPool(vk->device, &pci, nullptr, &vk->pool) != VK_SUCCESS) return nullptr;
  auto device = std::make_shared<MTLDevice>();
  device->device_ = std::move(vk);
  return device;
}

// Drops just this reference: buffers, textures and pipelines hold the VulkanDevice themselves and
// may outlive the MTLDevice.
MTLDevice::~MTLDevice() = default;

}  // namespace platform::gpu
