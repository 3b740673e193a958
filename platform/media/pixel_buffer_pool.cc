/*
 * Carves each picture's planes out of one aligned memory block and recycles those blocks. create()
 * computes the layout once, createPixelBuffer() reserves a place under the lock, takes a free
 * block or allocates one, and wraps it in a PixelBuffer whose release callback brings the block
 * back. The free list and the count of live buffers sit in Core, the only state that changes after
 * construction, guarded by its mutex.
 */
#include "platform/media/pixel_buffer_pool.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace platform {

// Shared between the pool and its buffers' release callbacks, which hold it
// weakly: a buffer released after the pool died frees its block instead.
struct PixelBufferPool::Core {
  mutable std::mutex mutex;
  std::vector<uint8_t*> free_blocks;
  size_t outstanding = 0;

  ~Core() {
    for (uint8_t* b : free_blocks) std::free(b);
  }
};

std::shared_ptr<PixelBufferPool> PixelBufferPool::create(int width, int height,
                                                         PixelFormat format, size_t maxBuffers) {
  if (width < 1 || height < 1 || width > PixelBuffer::kMaxDimension ||
      height > PixelBuffer::kMaxDimension) {
    return nullptr;
  }
  std::vector<PixelBuffer::PlaneDescription> planes;
  std::vector<int> bpe;
  if (!PixelBuffer::planeGeometry(format, width, height, &planes, &bpe)) return nullptr;
  size_t total = 0;
  for (size_t i = 0; i < planes.size(); ++i) {
    size_t row = size_t(planes[i].width) * bpe[i];
    planes[i].bytes_per_row = (row + PixelBuffer::kRowAlignment - 1) / PixelBuffer::kRowAlignment *
                              PixelBuffer::kRowAlignment;
    // For a 33x17 k420v picture both strides round up to 64, so luma takes 64 * 17 = 1088 bytes,
    // chroma starts at offset 1088 with 64 * 9 = 576 more, and the block is 1664 bytes.
    planes[i].base = reinterpret_cast<uint8_t*>(total);  // offset within the block
    total += planes[i].bytes_per_row * planes[i].height;
  }
  total = (total + PixelBuffer::kRowAlignment - 1) / PixelBuffer::kRowAlignment *
          PixelBuffer::kRowAlignment;
  return std::shared_ptr<PixelBufferPool>(new PixelBufferPool(width, height, format, std::move(planes), total, maxBuffers));
}

PixelBufferPool::PixelBufferPool(int width, int height, PixelFormat format,
                                 std::vector<PixelBuffer::PlaneDescription> planes,
                                 size_t block_size, size_t max_buffers)
    : width_(width), height_(height), format_(format), layout_(std::move(planes)),
      block_size_(block_size), max_buffers_(max_buffers), core_(std::make_shared<Core>()) {}

PixelBufferPool::~PixelBufferPool() = default;

std::shared_ptr<PixelBuffer> PixelBufferPool::createPixelBuffer() {
  uint8_t* block = nullptr;
  {
    // The buffer counts as alive from here, so that threads taking at once
    // never pass the cap together.
    std::lock_guard<std::mutex> l(core_->mutex);
    if (max_buffers_ != 0 && core_->outstanding >= max_buffers_) return nullptr;
    ++core_->outstanding;
    if (!core_->free_blocks.empty()) {
      // The block returned last goes out first, with its old contents untouched.
      block = core_->free_blocks.back();
      core_->free_blocks.pop_back();
    }
  }
  // Takes back the reservation on a failure path. It locks the mutex itself, so it must run
  // outside the locked scope above.
  auto unreserve = [this] {
    std::lock_guard<std::mutex> l(core_->mutex);
    --core_->outstanding;
  };
  if (!block) {
    // aligned_alloc wants a size that is a multiple of the alignment, which create() ensures.
    block = static_cast<uint8_t*>(std::aligned_alloc(PixelBuffer::kRowAlignment, block_size_));
    if (!block) {
      unreserve();
      return nullptr;
    }
    std::memset(block, 0, block_size_);
  }
  std::vector<PixelBuffer::PlaneDescription> planes = layout_;
  // Turns each stored offset into an address; layout_ itself must never be dereferenced.
  for (auto& p : planes) p.base = block + reinterpret_cast<uintptr_t>(p.base);
  std::weak_ptr<Core> weak_core = core_;
  // A cap of 3 keeps 3 blocks, a cap of 20 keeps 8, and no cap keeps 8.
  const size_t keep = max_buffers_ != 0 ? std::min(max_buffers_, kMaxFreeBuffers) : kMaxFreeBuffers;
  auto release = [weak_core, block, keep] {
    if (std::shared_ptr<Core> core = weak_core.lock()) {
      std::lock_guard<std::mutex> l(core->mutex);
      --core->outstanding;
      if (core->free_blocks.size() < keep) {
        core->free_blocks.push_back(block);
        return;
      }
    }
    std::free(block);
  };
  std::shared_ptr<PixelBuffer> buffer;
  if (PixelBuffer::createWithPlanarBytes(width_, height_, format_, planes, release, &buffer) != kMediaOk) {
    // A failed creation never runs release, so the block and the reservation are both undone here.
    std::free(block);
    unreserve();
    return nullptr;
  }
  return buffer;
}

size_t PixelBufferPool::freeCount() const {
  std::lock_guard<std::mutex> l(core_->mutex);
  return core_->free_blocks.size();
}

size_t PixelBufferPool::outstandingCount() const {
  std::lock_guard<std::mutex> l(core_->mutex);
  return core_->outstanding;
}

}  // namespace platform
