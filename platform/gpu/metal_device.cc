#include "platform/gpu/metal_device.h"

#include <vulkan/vulkan.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace platform::gpu {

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

namespace {

VkFormat Format(MTLPixelFormat f) {
  switch (f) {
    case MTLPixelFormat::kR8Unorm: return VK_FORMAT_R8_UNORM;
    case MTLPixelFormat::kRG8Unorm: return VK_FORMAT_R8G8_UNORM;
    case MTLPixelFormat::kRGBA8Unorm: return VK_FORMAT_R8G8B8A8_UNORM;
    case MTLPixelFormat::kInvalid: break;
  }
  return VK_FORMAT_UNDEFINED;
}

size_t BytesPerPixel(MTLPixelFormat f) {
  switch (f) {
    case MTLPixelFormat::kR8Unorm: return 1;
    case MTLPixelFormat::kRG8Unorm: return 2;
    case MTLPixelFormat::kRGBA8Unorm: return 4;
    case MTLPixelFormat::kInvalid: break;
  }
  return 0;
}

template <typename T>
T Handle(uint64_t v) { return reinterpret_cast<T>(static_cast<uintptr_t>(v)); }
template <typename T>
uint64_t Raw(T h) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h)); }

// Moves an image between layouts with a full barrier (simple and correct).
void Transition(VkCommandBuffer cb, MTLTexture& t, VkImage image, int& layout, VkImageLayout to) {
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

}  // namespace

// --- device ---------------------------------------------------------------

namespace {
// One Vulkan instance for the process, never destroyed: destroying it
// unloads the driver, whose own one-time allocations would then look leaked.
VkInstance ProcessInstance() {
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
  pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pci.queueFamilyIndex = vk->family;
  if (vkCreateCommandPool(vk->device, &pci, nullptr, &vk->pool) != VK_SUCCESS) return nullptr;
  auto device = std::make_shared<MTLDevice>();
  device->device_ = std::move(vk);
  return device;
}

MTLDevice::~MTLDevice() = default;

std::shared_ptr<MTLCommandQueue> MTLDevice::newCommandQueue() {
  auto q = std::shared_ptr<MTLCommandQueue>(new MTLCommandQueue());
  q->device_ = device_;
  q->completions_ = std::make_shared<MTLCommandCompletions>();
  return q;
}

std::shared_ptr<MTLBuffer> MTLDevice::newBuffer(size_t length) {
  if (length == 0) return nullptr;
  VkDevice d = device_->device;
  VkBufferCreateInfo bci{};
  bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  bci.size = length;
  bci.usage = VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT |
              VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  VkBuffer buffer = VK_NULL_HANDLE;
  if (vkCreateBuffer(d, &bci, nullptr, &buffer) != VK_SUCCESS) return nullptr;
  auto b = std::shared_ptr<MTLBuffer>(new MTLBuffer());
  b->device_ = device_;
  b->buffer_ = Raw(buffer);
  b->length_ = length;
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(d, buffer, &req);
  const int32_t type = device_->MemoryType(
      req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  VkMemoryAllocateInfo mai{};
  mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  mai.allocationSize = req.size;
  mai.memoryTypeIndex = static_cast<uint32_t>(type);
  VkDeviceMemory memory = VK_NULL_HANDLE;
  if (type < 0 || vkAllocateMemory(d, &mai, nullptr, &memory) != VK_SUCCESS) return nullptr;
  b->memory_ = Raw(memory);
  if (vkBindBufferMemory(d, buffer, memory, 0) != VK_SUCCESS ||
      vkMapMemory(d, memory, 0, VK_WHOLE_SIZE, 0, &b->mapped_) != VK_SUCCESS) {
    return nullptr;
  }
  std::memset(b->mapped_, 0, length);
  return b;
}

std::shared_ptr<MTLBuffer> MTLDevice::newBuffer(const void* bytes, size_t length) {
  auto b = newBuffer(length);
  if (b) std::memcpy(b->contents(), bytes, length);
  return b;
}

MTLBuffer::~MTLBuffer() {
  if (!device_) return;
  if (memory_) vkFreeMemory(device_->device, Handle<VkDeviceMemory>(memory_), nullptr);
  if (buffer_) vkDestroyBuffer(device_->device, Handle<VkBuffer>(buffer_), nullptr);
}

std::shared_ptr<MTLTexture> MTLDevice::newTexture(MTLPixelFormat format, int width, int height) {
  if (Format(format) == VK_FORMAT_UNDEFINED || width <= 0 || height <= 0 || width > 16384 ||
      height > 16384) {
    return nullptr;
  }
  VkDevice d = device_->device;
  VkImageCreateInfo ici{};
  ici.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  ici.imageType = VK_IMAGE_TYPE_2D;
  ici.format = Format(format);
  ici.extent = {static_cast<uint32_t>(width), static_cast<uint32_t>(height), 1};
  ici.mipLevels = ici.arrayLayers = 1;
  ici.samples = VK_SAMPLE_COUNT_1_BIT;
  ici.tiling = VK_IMAGE_TILING_OPTIMAL;
  ici.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
              VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  ici.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  VkImage image = VK_NULL_HANDLE;
  if (vkCreateImage(d, &ici, nullptr, &image) != VK_SUCCESS) return nullptr;
  auto t = std::shared_ptr<MTLTexture>(new MTLTexture());
  t->device_ = device_;
  t->image_ = Raw(image);
  t->width_ = width;
  t->height_ = height;
  t->format_ = format;
  t->layout_ = VK_IMAGE_LAYOUT_UNDEFINED;
  VkMemoryRequirements req;
  vkGetImageMemoryRequirements(d, image, &req);
  VkMemoryAllocateInfo mai{};
  mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  mai.allocationSize = req.size;
  const int32_t type = device_->MemoryType(req.memoryTypeBits, 0);
  mai.memoryTypeIndex = static_cast<uint32_t>(type);
  VkDeviceMemory memory = VK_NULL_HANDLE;
  if (type < 0 || vkAllocateMemory(d, &mai, nullptr, &memory) != VK_SUCCESS) return nullptr;
  t->memory_ = Raw(memory);
  if (vkBindImageMemory(d, image, memory, 0) != VK_SUCCESS) return nullptr;
  VkImageViewCreateInfo vci{};
  vci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  vci.image = image;
  vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
  vci.format = ici.format;
  vci.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  VkImageView view = VK_NULL_HANDLE;
  if (vkCreateImageView(d, &vci, nullptr, &view) != VK_SUCCESS) return nullptr;
  t->view_ = Raw(view);
  return t;
}

std::shared_ptr<MTLTexture> MTLDevice::newTextureOverBuffer(const std::shared_ptr<MTLBuffer>& buffer,
                                                            MTLPixelFormat format, int width,
                                                            int height, size_t bytesPerRow) {
  const size_t bpp = BytesPerPixel(format);
  if (!buffer || bpp == 0 || width <= 0 || height <= 0 || bytesPerRow % bpp != 0 ||
      bytesPerRow < width * bpp || bytesPerRow * static_cast<size_t>(height) > buffer->length()) {
    return nullptr;
  }
  auto t = newTexture(format, width, height);
  if (!t) return nullptr;
  t->backing_ = buffer;
  t->backing_bytes_per_row_ = bytesPerRow;
  return t;
}

MTLTexture::~MTLTexture() {
  if (on_release_) on_release_(*this);
  if (!device_) return;
  VkDevice d = device_->device;
  if (view_) vkDestroyImageView(d, Handle<VkImageView>(view_), nullptr);
  if (image_) vkDestroyImage(d, Handle<VkImage>(image_), nullptr);
  if (memory_) vkFreeMemory(d, Handle<VkDeviceMemory>(memory_), nullptr);
}

bool MTLTexture::replaceRegion(const void* bytes, size_t bytesPerRow) {
  const size_t bpp = BytesPerPixel(format_);
  if (bytes == nullptr || bytesPerRow < width_ * bpp) return false;
  MTLDevice host;
  host.device_ = device_;
  auto staging = host.newBuffer(width_ * bpp * height_);
  if (!staging) return false;
  for (int y = 0; y < height_; ++y) {
    std::memcpy(static_cast<uint8_t*>(staging->contents()) + y * width_ * bpp,
                static_cast<const uint8_t*>(bytes) + y * bytesPerRow, width_ * bpp);
  }
  VkCommandBuffer cb = device_->Allocate();
  if (!cb) return false;
  Transition(cb, *this, Handle<VkImage>(image_), layout_, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  VkBufferImageCopy region{};
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = {static_cast<uint32_t>(width_), static_cast<uint32_t>(height_), 1};
  vkCmdCopyBufferToImage(cb, Handle<VkBuffer>(staging->buffer_), Handle<VkImage>(image_),
                         VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
  Transition(cb, *this, Handle<VkImage>(image_), layout_, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  return device_->SubmitAndWait(cb);
}

std::vector<uint8_t> MTLTexture::readBack() {
  const size_t bpp = BytesPerPixel(format_);
  MTLDevice host;
  host.device_ = device_;
  auto staging = host.newBuffer(width_ * bpp * height_);
  VkCommandBuffer cb = staging ? device_->Allocate() : VK_NULL_HANDLE;
  if (!cb) return {};
  Transition(cb, *this, Handle<VkImage>(image_), layout_, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  VkBufferImageCopy region{};
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = {static_cast<uint32_t>(width_), static_cast<uint32_t>(height_), 1};
  vkCmdCopyImageToBuffer(cb, Handle<VkImage>(image_), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                         Handle<VkBuffer>(staging->buffer_), 1, &region);
  if (!device_->SubmitAndWait(cb)) return {};
  const auto* p = static_cast<const uint8_t*>(staging->contents());
  return std::vector<uint8_t>(p, p + staging->length());
}

// --- library and pipelines ---------------------------------------------------

MTLFunction::~MTLFunction() {
  if (device_ && module_) vkDestroyShaderModule(device_->device, Handle<VkShaderModule>(module_), nullptr);
}

std::shared_ptr<MTLFunction> MTLLibrary::newFunctionWithName(const std::string& name) const {
  auto it = functions_.find(name);
  return it == functions_.end() ? nullptr : it->second;
}

std::shared_ptr<MTLLibrary> MTLDevice::newLibraryWithData(const std::vector<uint8_t>& data,
                                                          MTLError* error) {
  auto fail = [&](const char* why) -> std::shared_ptr<MTLLibrary> {
    if (error) *error = {1, why};
    return nullptr;
  };
  size_t at = 0;
  auto u32 = [&](uint32_t* v) {
    if (data.size() - at < 4) return false;
    std::memcpy(v, data.data() + at, 4);
    at += 4;
    return true;
  };
  uint32_t version = 0, count = 0;
  if (data.size() < 4 || std::memcmp(data.data(), "BTSL", 4) != 0) return fail("not a shader library");
  at = 4;
  if (!u32(&version) || version != 1 || !u32(&count) || count > 64) return fail("unknown library version");
  auto library = std::make_shared<MTLLibrary>();
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t nameLength = 0, codeLength = 0;
    if (!u32(&nameLength) || nameLength == 0 || nameLength > 256 || data.size() - at < nameLength) {
      return fail("truncated function name");
    }
    std::string name(reinterpret_cast<const char*>(data.data() + at), nameLength);
    at += nameLength;
    if (!u32(&codeLength) || codeLength < 20 || codeLength % 4 != 0 || data.size() - at < codeLength) {
      return fail("truncated function code");
    }
    std::vector<uint32_t> code(codeLength / 4);
    std::memcpy(code.data(), data.data() + at, codeLength);
    at += codeLength;
    if (code[0] != 0x07230203u) return fail("function code is not SPIR-V");
    VkShaderModuleCreateInfo sci{};
  sci.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    sci.codeSize = codeLength;
    sci.pCode = code.data();
    VkShaderModule module = VK_NULL_HANDLE;
    if (vkCreateShaderModule(device_->device, &sci, nullptr, &module) != VK_SUCCESS) {
      return fail("function code was refused");
    }
    auto f = std::make_shared<MTLFunction>();
    f->device_ = device_;
    f->module_ = Raw(module);
    f->name_ = name;
    library->functions_[name] = std::move(f);
  }
  if (at != data.size()) return fail("bytes after the last function");
  return library;
}

MTLRenderPipelineState::~MTLRenderPipelineState() {
  if (!device_) return;
  VkDevice d = device_->device;
  if (pipeline_) vkDestroyPipeline(d, Handle<VkPipeline>(pipeline_), nullptr);
  if (render_pass_) vkDestroyRenderPass(d, Handle<VkRenderPass>(render_pass_), nullptr);
  if (pipeline_layout_) vkDestroyPipelineLayout(d, Handle<VkPipelineLayout>(pipeline_layout_), nullptr);
  if (set_layout_) vkDestroyDescriptorSetLayout(d, Handle<VkDescriptorSetLayout>(set_layout_), nullptr);
  if (sampler_) vkDestroySampler(d, Handle<VkSampler>(sampler_), nullptr);
}

std::shared_ptr<MTLRenderPipelineState> MTLDevice::newRenderPipelineState(
    const MTLRenderPipelineDescriptor& desc, MTLError* error) {
  auto fail = [&](const char* why) -> std::shared_ptr<MTLRenderPipelineState> {
    if (error) *error = {2, why};
    return nullptr;
  };
  if (!desc.vertexFunction || !desc.fragmentFunction) return fail("missing function");
  const VkFormat format = Format(desc.colorAttachmentPixelFormat);
  if (format == VK_FORMAT_UNDEFINED) return fail("invalid colour attachment format");
  VkDevice d = device_->device;
  auto s = std::shared_ptr<MTLRenderPipelineState>(new MTLRenderPipelineState());
  s->device_ = device_;
  s->label_ = desc.label;
  s->format_ = desc.colorAttachmentPixelFormat;

  VkDescriptorSetLayoutBinding bindings[2] = {
      {0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT, nullptr},
      {1, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr}};
  VkDescriptorSetLayoutCreateInfo dli{};
  dli.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  dli.bindingCount = 2;
  dli.pBindings = bindings;
  VkDescriptorSetLayout setLayout;
  if (vkCreateDescriptorSetLayout(d, &dli, nullptr, &setLayout) != VK_SUCCESS) return fail("set layout");
  s->set_layout_ = Raw(setLayout);
  VkPipelineLayoutCreateInfo pli{};
  pli.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  pli.setLayoutCount = 1;
  pli.pSetLayouts = &setLayout;
  VkPipelineLayout layout;
  if (vkCreatePipelineLayout(d, &pli, nullptr, &layout) != VK_SUCCESS) return fail("pipeline layout");
  s->pipeline_layout_ = Raw(layout);

  VkAttachmentDescription attachment{};
  attachment.format = format;
  attachment.samples = VK_SAMPLE_COUNT_1_BIT;
  attachment.loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  attachment.initialLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  attachment.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  VkSubpassDescription subpass{};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = 1;
  subpass.pColorAttachments = &ref;
  VkRenderPassCreateInfo rpi{};
  rpi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
  rpi.attachmentCount = 1;
  rpi.pAttachments = &attachment;
  rpi.subpassCount = 1;
  rpi.pSubpasses = &subpass;
  VkRenderPass renderPass;
  if (vkCreateRenderPass(d, &rpi, nullptr, &renderPass) != VK_SUCCESS) return fail("render pass");
  s->render_pass_ = Raw(renderPass);

  VkSamplerCreateInfo sci{};
  sci.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
  sci.magFilter = sci.minFilter = VK_FILTER_LINEAR;
  sci.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  sci.addressModeU = sci.addressModeV = sci.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  sci.maxLod = 0;
  VkSampler sampler;
  if (vkCreateSampler(d, &sci, nullptr, &sampler) != VK_SUCCESS) return fail("sampler");
  s->sampler_ = Raw(sampler);

  VkPipelineShaderStageCreateInfo stages[2] = {};
  stages[0].sType = stages[1].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = Handle<VkShaderModule>(desc.vertexFunction->module_);
  stages[0].pName = "main";
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = Handle<VkShaderModule>(desc.fragmentFunction->module_);
  stages[1].pName = "main";
  VkVertexInputBindingDescription vb[2] = {{0, 8, VK_VERTEX_INPUT_RATE_VERTEX},
                                           {1, 8, VK_VERTEX_INPUT_RATE_VERTEX}};
  VkVertexInputAttributeDescription va[2] = {{0, 0, VK_FORMAT_R32G32_SFLOAT, 0},
                                             {1, 1, VK_FORMAT_R32G32_SFLOAT, 0}};
  VkPipelineVertexInputStateCreateInfo vi{};
  vi.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
  vi.vertexBindingDescriptionCount = 2;
  vi.pVertexBindingDescriptions = vb;
  vi.vertexAttributeDescriptionCount = 2;
  vi.pVertexAttributeDescriptions = va;
  VkPipelineInputAssemblyStateCreateInfo ia{};
  ia.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
  ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  VkPipelineViewportStateCreateInfo vp{};
  vp.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
  vp.viewportCount = vp.scissorCount = 1;
  VkPipelineRasterizationStateCreateInfo rs{};
  rs.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
  rs.polygonMode = VK_POLYGON_MODE_FILL;
  rs.cullMode = VK_CULL_MODE_NONE;
  rs.lineWidth = 1;
  VkPipelineMultisampleStateCreateInfo ms{};
  ms.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
  ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  VkPipelineColorBlendAttachmentState cba{};
  cba.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                       VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
  VkPipelineColorBlendStateCreateInfo cb{};
  cb.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
  cb.attachmentCount = 1;
  cb.pAttachments = &cba;
  VkDynamicState dyn[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo ds{};
  ds.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
  ds.dynamicStateCount = 2;
  ds.pDynamicStates = dyn;
  VkGraphicsPipelineCreateInfo gpi{};
  gpi.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
  gpi.stageCount = 2;
  gpi.pStages = stages;
  gpi.pVertexInputState = &vi;
  gpi.pInputAssemblyState = &ia;
  gpi.pViewportState = &vp;
  gpi.pRasterizationState = &rs;
  gpi.pMultisampleState = &ms;
  gpi.pColorBlendState = &cb;
  gpi.pDynamicState = &ds;
  gpi.layout = layout;
  gpi.renderPass = renderPass;
  VkPipeline pipeline;
  if (vkCreateGraphicsPipelines(d, VK_NULL_HANDLE, 1, &gpi, nullptr, &pipeline) != VK_SUCCESS) {
    return fail("pipeline");
  }
  s->pipeline_ = Raw(pipeline);
  return s;
}

// --- command buffers -----------------------------------------------------------

std::shared_ptr<MTLCommandBuffer> MTLCommandQueue::commandBuffer() {
  VkCommandBuffer cb = device_->Allocate();
  if (!cb) return nullptr;
  auto b = std::shared_ptr<MTLCommandBuffer>(new MTLCommandBuffer());
  b->device_ = device_;
  b->completions_ = completions_;
  b->command_buffer_ = Raw(cb);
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

void MTLCommandBuffer::ReleaseGpuObjects() {
  VkDevice d = device_->device;
  for (uint64_t f : framebuffers_) vkDestroyFramebuffer(d, Handle<VkFramebuffer>(f), nullptr);
  framebuffers_.clear();
  if (descriptor_pool_) vkDestroyDescriptorPool(d, Handle<VkDescriptorPool>(descriptor_pool_), nullptr);
  if (fence_) vkDestroyFence(d, Handle<VkFence>(fence_), nullptr);
  if (command_buffer_) device_->Free(Handle<VkCommandBuffer>(command_buffer_));
  descriptor_pool_ = fence_ = command_buffer_ = 0;
}

std::shared_ptr<MTLRenderCommandEncoder> MTLCommandBuffer::renderCommandEncoderWithDescriptor(
    const MTLRenderPassDescriptor& pass) {
  if (status_ != MTLCommandBufferStatus::kNotEnqueued || (open_ && !open_->ended_) ||
      !pass.colorAttachment) {
    return nullptr;
  }
  open_ = std::shared_ptr<MTLRenderCommandEncoder>(new MTLRenderCommandEncoder(this, pass));
  return open_;
}

void MTLRenderCommandEncoder::setVertexBuffer(std::shared_ptr<MTLBuffer> buffer, size_t offset, int index) {
  if (index < 0 || index > 2) return;
  vertex_[index] = std::move(buffer);
  vertex_offset_[index] = offset;
}

void MTLRenderCommandEncoder::setFragmentTexture(std::shared_ptr<MTLTexture> texture, int index) {
  if (index == 0) texture_ = std::move(texture);
}

void MTLRenderCommandEncoder::drawTriangles(int vertexStart, int vertexCount) {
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
  if (!e.state_ || !e.texture_ || !e.vertex_[0] || !e.vertex_[1] || !e.vertex_[2] ||
      e.state_->format_ != target.format_ || e.count_ <= 0) {
    failed_ = true;  // an incomplete pass: the buffer reports an error
    return;
  }
  VkDevice d = device_->device;
  VkCommandBuffer cb = Handle<VkCommandBuffer>(command_buffer_);
  auto& src = *e.texture_;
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
    region.bufferRowLength = static_cast<uint32_t>(target.backing_bytes_per_row_ / BytesPerPixel(target.format_));
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {fci.width, fci.height, 1};
    vkCmdCopyImageToBuffer(cb, Handle<VkImage>(target.image_), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                           Handle<VkBuffer>(target.backing_->buffer_), 1, &region);
    VkMemoryBarrier host{};
  host.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    host.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    host.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &host,
                         0, nullptr, 0, nullptr);
    keep_alive_.push_back(target.backing_);
  }
  keep_alive_.push_back(e.pass_.colorAttachment);
  keep_alive_.push_back(e.texture_);
  keep_alive_.push_back(e.state_);
  for (auto& b : e.vertex_) keep_alive_.push_back(b);
}

void MTLCommandBuffer::addCompletedHandler(std::function<void(MTLCommandBuffer&)> handler) {
  if (status_ == MTLCommandBufferStatus::kNotEnqueued) handlers_.push_back(std::move(handler));
}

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
    std::thread([self] { self->Drain(); }).detach();
  }

  void Drain() {
    for (;;) {
      Entry entry;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (pending.empty()) {
          draining = false;
          return;
        }
        entry = std::move(pending.front());
        pending.pop_front();
      }
      bool done = false;
      if (entry.submitted) {
        VkFence f = Handle<VkFence>(entry.buffer->fence_);
        done = vkWaitForFences(entry.buffer->device_->device, 1, &f, VK_TRUE, UINT64_MAX) == VK_SUCCESS;
      }
      entry.buffer->Finish(done);
    }
  }

  std::mutex mutex;
  std::deque<Entry> pending;  // guarded by mutex
  bool draining = false;      // guarded by mutex
};

namespace {
struct Completion {
  std::mutex mutex;
  std::condition_variable cv;
};
Completion& CompletionSignal() {
  static Completion c;
  return c;
}
}  // namespace

void MTLCommandBuffer::commit() {
  if (status_ != MTLCommandBufferStatus::kNotEnqueued) return;
  VkCommandBuffer cb = Handle<VkCommandBuffer>(command_buffer_);
  vkEndCommandBuffer(cb);
  status_ = MTLCommandBufferStatus::kCommitted;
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
  auto handlers = std::move(handlers_);
  {
    std::lock_guard<std::mutex> lock(CompletionSignal().mutex);
    status_ = ok ? MTLCommandBufferStatus::kCompleted : MTLCommandBufferStatus::kError;
  }
  for (auto& h : handlers) h(*this);
  keep_alive_.clear();
  // A finished buffer's GPU objects go before anyone waiting hears of it:
  // the queue's thread may hold the buffer's last reference, and a waiter
  // that then ends the process would otherwise leave the driver's objects
  // half torn down at exit.
  ReleaseGpuObjects();
  {
    std::lock_guard<std::mutex> lock(CompletionSignal().mutex);
    handlers_done_ = true;
  }
  CompletionSignal().cv.notify_all();
}

void MTLCommandBuffer::waitUntilCompleted() {
  std::unique_lock<std::mutex> lock(CompletionSignal().mutex);
  CompletionSignal().cv.wait(lock, [&] { return handlers_done_ || status_ == MTLCommandBufferStatus::kNotEnqueued; });
}

// --- texture cache -----------------------------------------------------------

MTLTextureCacheStatus MTLTextureCache::create(const std::shared_ptr<MTLDevice>& device,
                                              std::shared_ptr<MTLTextureCache>* out) {
  if (!device || out == nullptr) return kMTLTextureCacheErrorInvalidArgument;
  *out = std::make_shared<MTLTextureCache>();
  (*out)->device_ = device;
  return kMTLTextureCacheOk;
}

MTLTextureCacheStatus MTLTextureCache::createTextureFromImage(const std::shared_ptr<PixelBuffer>& buffer,
                                                              MTLPixelFormat format, int width,
                                                              int height, size_t plane,
                                                              std::shared_ptr<MTLTexture>* out) {
  const size_t bpp = BytesPerPixel(format);
  if (!buffer || out == nullptr || bpp == 0 || plane >= buffer->planeCount() ||
      width != buffer->planeWidth(plane) || height != buffer->planeHeight(plane) ||
      width * bpp > buffer->planeBytesPerRow(plane)) {
    return kMTLTextureCacheErrorInvalidArgument;
  }
  auto staging = device_->newBuffer(width * bpp * height);
  auto texture = staging ? device_->newTextureOverBuffer(staging, format, width, height, width * bpp)
                         : nullptr;
  if (!texture) return kMTLTextureCacheErrorInvalidArgument;
  texture->on_release_ = [buffer, plane, staging, bpp](MTLTexture& t) {
    if (buffer->lockBaseAddress() != kMediaOk) return;
    for (int y = 0; y < t.height(); ++y) {
      std::memcpy(buffer->planeBaseAddress(plane) + y * buffer->planeBytesPerRow(plane),
                  static_cast<const uint8_t*>(staging->contents()) + y * t.width() * bpp, t.width() * bpp);
    }
    buffer->unlockBaseAddress();
  };
  *out = std::move(texture);
  return kMTLTextureCacheOk;
}

}  // namespace platform::gpu
