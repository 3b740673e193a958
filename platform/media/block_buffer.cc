/*
 * Presents separate chunks of bytes as one run addressed by a single offset. Owned and borrowed
 * bytes both end up as views in chunks_, and the readers go through those alone. locate() maps an
 * offset to its chunk, and createContiguous flattens a range by way of copyDataBytes.
 */
#include "platform/media/block_buffer.h"

#include <cstring>
#include <utility>

namespace platform {

BlockBuffer::BlockBuffer(std::vector<std::vector<uint8_t>> chunks) {
  owned_.reserve(chunks.size());
  for (auto& c : chunks) {
    // Skipping empty chunks means each view holds at least one byte.
    if (c.empty()) continue;
    length_ += c.size();
    owned_.push_back(std::move(c));
    // The view is taken from the vector's new place in owned_, as `c` has been moved from.
    chunks_.push_back({owned_.back().data(), owned_.back().size()});
  }
}

BlockBuffer::~BlockBuffer() = default;

// Null data or zero length gives a block with no chunks.
std::shared_ptr<BlockBuffer> BlockBuffer::referencing(const uint8_t* data, size_t length) {
  std::shared_ptr<BlockBuffer> block(new BlockBuffer());
  if (data && length > 0) {
    block->chunks_.push_back({data, length});
    block->length_ = length;
  }
  return block;
}

// With chunks of 3, 2 and 1 bytes, offset 4 gives chunk 1 starting at 3; offset 6 gives false.
bool BlockBuffer::locate(size_t offset, size_t* chunk, size_t* chunk_start) const {
  size_t start = 0;
  for (size_t i = 0; i < chunks_.size(); ++i) {
    if (offset < start + chunks_[i].size) {
      *chunk = i;
      *chunk_start = start;
      return true;
    }
    start += chunks_[i].size;
  }
  return false;
}

MediaStatus BlockBuffer::dataPointer(size_t offset, size_t* length_at_offset, size_t* total_length,
                                     const uint8_t** data) const {
  size_t chunk, start;
  if (!locate(offset, &chunk, &start)) return kMediaErrorInvalidArgument;
  if (length_at_offset) *length_at_offset = chunks_[chunk].size - (offset - start);
  if (total_length) *total_length = length_;
  if (data) *data = chunks_[chunk].data + (offset - start);
  return kMediaOk;
}

bool BlockBuffer::isRangeContiguous(size_t offset, size_t length) const {
  // Zero means up to the end.
  if (length == 0) length = length_ > offset ? length_ - offset : 0;
  size_t chunk, start;
  if (!locate(offset, &chunk, &start)) return false;
  return offset + length <= start + chunks_[chunk].size;
}

MediaStatus BlockBuffer::copyDataBytes(size_t offset, size_t length, uint8_t* destination) const {
  // Subtracting avoids a sum that could wrap.
  if (offset > length_ || length > length_ - offset) return kMediaErrorInvalidArgument;
  while (length > 0) {
    size_t chunk, start;
    if (!locate(offset, &chunk, &start)) return kMediaErrorInvalidArgument;
    size_t in_chunk = chunks_[chunk].size - (offset - start);
    // Takes what this chunk still has, or less if the request ends inside it.
    size_t n = in_chunk < length ? in_chunk : length;
    std::memcpy(destination, chunks_[chunk].data + (offset - start), n);
    destination += n;
    offset += n;
    length -= n;
  }
  return kMediaOk;
}

MediaStatus BlockBuffer::createContiguous(const BlockBuffer& source, size_t offset, size_t length,
                                          std::shared_ptr<BlockBuffer>* out) {
  if (offset > source.length_) return kMediaErrorInvalidArgument;
  // An offset exactly at the end yields an empty block.
  if (length == 0) length = source.length_ - offset;
  std::vector<uint8_t> bytes(length);
  MediaStatus status = source.copyDataBytes(offset, length, bytes.data());
  if (status != kMediaOk) return status;
  std::vector<std::vector<uint8_t>> chunks;
  chunks.push_back(std::move(bytes));
  *out = std::make_shared<BlockBuffer>(std::move(chunks));
  return kMediaOk;
}

}  // namespace platform
