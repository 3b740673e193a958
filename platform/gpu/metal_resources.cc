/*
 * Allocates buffers and images and moves pixels between them and the CPU. Buffers stay mapped for
 * their whole life; images are not mapped, so replaceRegion and readBack go through a temporary
 * staging buffer and a command buffer of their own. The texture cache joins the two: it gives out
 * a texture over a staging buffer and copies that buffer into a pixel-buffer plane when the
 * texture is destroyed. Creation functions put each handle into its owner at once, so an early
 * return releases what was made so far.
 */
#include "platform/gpu/metal_resources.h"

#include <vulkan/vulkan.h>

#include <cstring>

#include "platform/gpu/internal/vulkan_device.h"
#include "platform/gpu/metal_commands.h"
#include "platform/gpu/metal_device.h"

namespace platform::gpu {

// Returns nullptr for a zero length, which Vulkan does not allow, and for any failed step.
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
  // Coherent memory needs no explicit flush or invalidate around CPU access, so callers can use
  // contents() directly.
  const int32_t type = device_->MemoryType(
      req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  VkMemoryAllocateInfo mai{};
  mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  mai.allocationSize = req.size;
  mai.memoryTypeIndex = static_cast<uint32_t>(type);
  VkDeviceMemory memory = VK_NULL_HANDLE;
  // The type is tested first, so a negative index, cast to unsigned above, never reaches the
  // allocation.
  if (type < 0 || vkAllocateMemory(d, &mai, nullptr, &memory) != VK_SUCCESS) return nullptr;
  b->memory_ = Raw(memory);
  if (vkBindBufferMemory(d, buffer, memory, 0) != VK_SUCCESS ||
      vkMapMemory(d, memory, 0, VK_WHOLE_SIZE, 0, &b->mapped_) != VK_SUCCESS) {
    return nullptr;
  }
  // Fresh device memory has undefined contents. Only the requested length is cleared, though
  // req.size may be larger.
  std::memset(b->mapped_, 0, length);
  return b;
}

std::shared_ptr<MTLBuffer> MTLDevice::newBuffer(const void* bytes, size_t length) {
  auto b = newBuffer(length);
  if (b) std::memcpy(b->contents(), bytes, length);
  return b;
}

// Freeing the memory also ends its mapping, so no separate unmap is needed; pointers from
// contents() are invalid afterwards.
MTLBuffer::~MTLBuffer() {
  if (!device_) return;
  if (memory_) vkFreeMemory(device_->device, Handle<VkDeviceMemory>(memory_), nullptr);
  if (buffer_) vkDestroyBuffer(device_->device, Handle<VkBuffer>(buffer_), nullptr);
}

// Accepts sides from 1 to 16384 in a format that Vulkan knows. The pixels are undefined until
// something is uploaded or rendered.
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
  // Matches the image's initialLayout; later transitions start from the layout recorded here.
  t->layout_ = VK_IMAGE_LAYOUT_UNDEFINED;
  VkMemoryRequirements req;
  vkGetImageMemoryRequirements(d, image, &req);
  VkMemoryAllocateInfo mai{};
  mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  mai.allocationSize = req.size;
  // No property is asked for, since the CPU never maps an image: any type the image allows will
  // do.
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

// Rows may be padded, but the stride must be a whole number of pixels and the buffer must hold the
// padding of the last row too. With 4 bytes per pixel, width 5 and height 3, a stride of 22 is
// refused, while 24 is accepted if the buffer has at least 72 bytes.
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

// The release hook runs first, while the size and the other members it may read are intact.
MTLTexture::~MTLTexture() {
  if (on_release_) on_release_(*this);
  if (!device_) return;
  VkDevice d = device_->device;
  if (view_) vkDestroyImageView(d, Handle<VkImageView>(view_), nullptr);
  if (image_) vkDestroyImage(d, Handle<VkImage>(image_), nullptr);
  if (memory_) vkFreeMemory(d, Handle<VkDeviceMemory>(memory_), nullptr);
}

// Replaces the whole image, not a part of it. The source stride may exceed the row size but not be
// smaller; false means bad arguments or a failed step.
bool MTLTexture::replaceRegion(const void* bytes, size_t bytesPerRow) {
  const size_t bpp = BytesPerPixel(format_);
  if (bytes == nullptr || bytesPerRow < width_ * bpp) return false;
  // A texture holds the VulkanDevice but no MTLDevice, so a temporary one is wrapped around it to
  // reach newBuffer.
  MTLDevice host;
  host.device_ = device_;
  auto staging = host.newBuffer(width_ * bpp * height_);
  if (!staging) return false;
  // Packs the rows tightly, as the copy region's zero row length expects. For width 4 at 4 bytes
  // per pixel and a source stride of 20, row 2 is read from byte 40 and written at byte 32.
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
  // Leaves the image ready for sampling. The staging buffer is a local, so it lives until
  // SubmitAndWait has returned.
  Transition(cb, *this, Handle<VkImage>(image_), layout_, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  return device_->SubmitAndWait(cb);
}

// Returns tightly packed rows, 64 bytes for a 4 by 4 image at 4 bytes per pixel. A texture is
// never zero-sized, so an empty vector means failure. The image stays in the transfer source
// layout, and its next use has to transition from there.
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

// --- texture cache -----------------------------------------------------------

MTLTextureCacheStatus MTLTextureCache::create(const std::shared_ptr<MTLDevice>& device,
                                              std::shared_ptr<MTLTextureCache>* out) {
  if (!device || out == nullptr) return kMTLTextureCacheErrorInvalidArgument;
  *out = std::make_shared<MTLTextureCache>();
  (*out)->device_ = device;
  return kMTLTextureCacheOk;
}

// The size must equal the plane's exactly, and a packed row must fit its stride. Failed
// allocations report the same status as bad arguments, and *out is written only on success.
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
  // The plane gets its pixels only when the last reference to the texture goes, so a reader must
  // wait for that. The hook holds the pixel buffer and the staging buffer alive, and takes the
  // texture as a parameter, since capturing its shared_ptr would keep it alive for ever. If the
  // lock fails, the plane is left as it was.
  texture->on_release_ = [buffer, plane, staging, bpp](MTLTexture& t) {
    if (buffer->lockBaseAddress() != kMediaOk) return;
    // Goes from packed rows to the plane's own stride: at width 5, one byte per pixel and a stride
    // of 16, row 2 moves from byte 10 to byte 32. Padding bytes are not touched.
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
