// Bytes held in one or more chunks, as an encoder hands out a compressed
// frame. Immutable once made; shared between threads by reference.
//
// A block either owns its chunks or refers to bytes it does not own
// (referencing()): an encoder lends its own output that way for the length
// of its output callback, so the frame reaches its reader without a copy.
#ifndef PLATFORM_MEDIA_BLOCK_BUFFER_H_
#define PLATFORM_MEDIA_BLOCK_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/media/pixel_buffer.h"

namespace platform {

class BlockBuffer {
 public:
  explicit BlockBuffer(std::vector<std::vector<uint8_t>> chunks);
  ~BlockBuffer();
  // A copy would share the original's chunks; a move keeps them valid.
  BlockBuffer(const BlockBuffer&) = delete;
  BlockBuffer& operator=(const BlockBuffer&) = delete;
  BlockBuffer(BlockBuffer&&) = default;

  // One chunk over `length` bytes at `data`, not owned: whoever makes it
  // keeps them alive and unchanged as long as the block can be read.
  static std::shared_ptr<BlockBuffer> referencing(const uint8_t* data, size_t length);

  size_t dataLength() const { return length_; }
  // The chunk holding `offset`: a pointer to that byte, the bytes left in
  // its chunk and the total length. Error for an offset at or past the end.
  MediaStatus dataPointer(size_t offset, size_t* length_at_offset, size_t* total_length,
                          const uint8_t** data) const;
  // True when [offset, offset + length) lies inside one chunk.
  bool isRangeContiguous(size_t offset, size_t length) const;
  // One chunk holding a copy of [offset, offset + length); length 0 means to
  // the end. Error when the range is outside the buffer.
  static MediaStatus createContiguous(const BlockBuffer& source, size_t offset, size_t length,
                                      std::shared_ptr<BlockBuffer>* out);
  // Copies [offset, offset + length) out, across chunks.
  MediaStatus copyDataBytes(size_t offset, size_t length, uint8_t* destination) const;

  size_t chunkCount() const { return chunks_.size(); }

 private:
  struct Chunk {
    const uint8_t* data;
    size_t size;
  };
  BlockBuffer() = default;

  // Index of the chunk holding `offset` and its start, or false.
  bool locate(size_t offset, size_t* chunk, size_t* chunk_start) const;

  // Views over `owned_` or over borrowed bytes; never empty.
  std::vector<Chunk> chunks_;
  std::vector<std::vector<uint8_t>> owned_;
  size_t length_ = 0;
};

}  // namespace platform

#endif  // PLATFORM_MEDIA_BLOCK_BUFFER_H_
