#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A fixed-capacity ring of bytes with one reader and one writer. Used on one
// thread at a time; no locks. The storage is allocated once and never grows:
// clear() resets it for reuse.
//
// Besides copying reads and writes it hands out its contiguous filled or free
// region to a callback (drainWithBlock / fillWithBlock), so bytes move between
// the network, the TLS layer and the buffer without intermediate copies, and
// it keeps a one-shot mark on the read position so a reader can look at a
// frame header and put it back when the frame is not complete yet.
class LYRCircularByteBuffer {
 public:
  // Zero-filled storage of `capacity` bytes, empty, no mark.
  explicit LYRCircularByteBuffer(uint64_t capacity);
  LYRCircularByteBuffer(const LYRCircularByteBuffer&) = delete;
  LYRCircularByteBuffer& operator=(const LYRCircularByteBuffer&) = delete;

  uint64_t capacity() const { return capacity_; }
  bool isEmpty() const { return empty_; }
  bool isFull() const { return !empty_ && read_ == write_; }
  uint64_t availableToRead() const;
  uint64_t availableToWrite() const;
  // Readable bytes lying contiguously from the read position.
  uint64_t readExtent() const;
  // Free bytes lying contiguously from the write position.
  uint64_t writeExtent() const;
  std::string description() const;

  // Copies `count` bytes out (or, with `partialOK`, as many as are readable
  // when at least one is). Returns the number copied; 0 and nothing consumed
  // on failure.
  uint64_t readBytes(uint8_t* destination, uint64_t count, bool partialOK);
  // Fills the whole block or nothing; false for an empty block.
  bool readData(std::vector<uint8_t>& data);
  bool readByte(uint8_t* value);
  // Big-endian integer reads: all bytes or nothing.
  bool readShort(uint16_t* value);
  bool readInt32(uint32_t* value);
  bool readInt64(uint64_t* value);

  uint64_t writeBytes(const uint8_t* source, uint64_t count, bool partialOK);
  bool writeData(const std::vector<uint8_t>& data);
  bool writeByte(uint8_t value);
  // Big-endian integer writes: all bytes or nothing.
  bool writeShort(uint16_t value);
  bool writeInt32(uint32_t value);
  bool writeInt64(uint64_t value);

  // Hands `callback(const uint8_t* data, uint64_t length) -> int64_t` the
  // contiguous readable region and consumes what it reports as processed. A
  // second call covers the wrapped-around rest, only when the first took the
  // whole region. Returns the total consumed, 0 when nothing was, or -1 when
  // a call reported failure (bytes of an earlier call stay consumed).
  template <typename Callback>
  int64_t drainWithBlock(Callback&& callback);
  // The mirror of drainWithBlock: `callback(uint8_t* space, uint64_t length)`
  // reports how many bytes it wrote into the free region.
  template <typename Callback>
  int64_t fillWithBlock(Callback&& callback);

  // Both positions to the start, no mark, empty. Keeps the storage.
  void clear();
  // Remembers the read position; the next write drops the mark.
  void markReadPosition();
  // Back to the mark (if any): the buffer again holds exactly what it held
  // when the mark was taken.
  void rewindReadPosition();
  // Advance by `count` bytes that the caller knows are readable / free.
  void bumpReadPosBy(uint64_t count);
  void bumpWritePosBy(uint64_t count);
  // One byte without the availability check; callers check first.
  uint8_t readNextByteUnchecked();
  void writeNextByteUnchecked(uint8_t value);

 private:
  const uint64_t capacity_;
  std::unique_ptr<uint8_t[]> storage_;
  uint64_t read_ = 0;   // offset of the next byte to read
  uint64_t write_ = 0;  // offset of the next byte to write
  // Tells apart the two meanings of read_ == write_: empty or full.
  bool empty_ = true;
  bool has_mark_ = false;
  uint64_t mark_ = 0;
  bool empty_at_mark_ = true;
};

template <typename Callback>
int64_t LYRCircularByteBuffer::drainWithBlock(Callback&& callback) {
  uint64_t extent = readExtent();
  if (extent == 0) return 0;
  int64_t done = callback(static_cast<const uint8_t*>(storage_.get() + read_), extent);
  if (done < 0) return -1;
  if (done == 0) return 0;
  bumpReadPosBy(static_cast<uint64_t>(done));
  int64_t total = done;
  if (static_cast<uint64_t>(done) == extent) {
    extent = readExtent();
    if (extent > 0) {
      int64_t more = callback(static_cast<const uint8_t*>(storage_.get() + read_), extent);
      if (more < 0) return -1;
      if (more > 0) {
        bumpReadPosBy(static_cast<uint64_t>(more));
        total += more;
      }
    }
  }
  return total;
}

template <typename Callback>
int64_t LYRCircularByteBuffer::fillWithBlock(Callback&& callback) {
  uint64_t extent = writeExtent();
  if (extent == 0) return 0;
  int64_t done = callback(storage_.get() + write_, extent);
  if (done < 0) return -1;
  if (done == 0) return 0;
  bumpWritePosBy(static_cast<uint64_t>(done));
  int64_t total = done;
  if (static_cast<uint64_t>(done) == extent) {
    extent = writeExtent();
    if (extent > 0) {
      int64_t more = callback(storage_.get() + write_, extent);
      if (more < 0) return -1;
      if (more > 0) {
        bumpWritePosBy(static_cast<uint64_t>(more));
        total += more;
      }
    }
  }
  return total;
}
