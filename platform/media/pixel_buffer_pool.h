// Hands out pixel buffers of one size and format and takes their memory back
// when the last reference to a buffer goes, on whichever thread that is.
// Buffers may outlive the pool: their memory is then simply freed.
#ifndef PLATFORM_MEDIA_PIXEL_BUFFER_POOL_H_
#define PLATFORM_MEDIA_PIXEL_BUFFER_POOL_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/media/pixel_buffer.h"

namespace platform {

class PixelBufferPool : public std::enable_shared_from_this<PixelBufferPool> {
 public:
  // Free blocks kept for reuse; more are freed, so a burst does not pin
  // memory for good.
  static constexpr size_t kMaxFreeBuffers = 8;

  // Null for an unknown format or size. `maxBuffers` (0: no limit) caps the
  // buffers alive at once, the frames a pipeline has in flight: past it
  // createPixelBuffer() answers null and the producer drops that frame, so
  // a consumer that falls behind costs neither memory nor delay. The free
  // list keeps at most that many blocks.
  static std::shared_ptr<PixelBufferPool> create(int width, int height, PixelFormat format,
                                                 size_t maxBuffers = 0);
  ~PixelBufferPool();

  // A buffer with recycled or fresh memory (fresh memory is zeroed; recycled
  // memory holds the previous picture). Null when memory runs out or
  // maxBuffers are alive.
  std::shared_ptr<PixelBuffer> createPixelBuffer();

  int width() const { return width_; }
  int height() const { return height_; }
  PixelFormat format() const { return format_; }
  // Blocks waiting for reuse; for tests.
  size_t freeCount() const;
  size_t maxBuffers() const { return max_buffers_; }
  // Buffers made by this pool that are still alive.
  size_t outstandingCount() const;

 private:
  struct Core;
  PixelBufferPool(int width, int height, PixelFormat format, std::vector<PixelBuffer::PlaneDescription> planes,
                  size_t block_size, size_t max_buffers);

  const int width_;
  const int height_;
  const PixelFormat format_;
  // Plane layout relative to a block's start (base holds the offset).
  const std::vector<PixelBuffer::PlaneDescription> layout_;
  const size_t block_size_;
  const size_t max_buffers_;
  std::shared_ptr<Core> core_;
};

}  // namespace platform

#endif  // PLATFORM_MEDIA_PIXEL_BUFFER_POOL_H_
