/*
 * A fixed-size ring of bytes: writes advance one position, reads another, and both wrap to zero at
 * the capacity. Equal positions could mean empty or full, so a separate flag tells them apart.
 * Reads and writes check the room first, then move the positions through the two bump functions. A
 * reader can mark its position, try to parse, and rewind if the data is incomplete, as long as
 * nothing is written in between.
 */
#include "kit/channel/circular_byte_buffer.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

LYRCircularByteBuffer::LYRCircularByteBuffer(uint64_t capacity)
    : capacity_(capacity), storage_(new uint8_t[capacity]()) {}

uint64_t LYRCircularByteBuffer::availableToRead() const {
  if (empty_) return 0;
  if (read_ < write_) return write_ - read_;
  // Covers wrapped data and a full ring. With capacity 10, read 8 and write 3 this gives 10 - 5 =
  // 5; equal positions give the whole capacity.
  return capacity_ - (read_ - write_);
}

uint64_t LYRCircularByteBuffer::availableToWrite() const {
  if (empty_) return capacity_;
  if (write_ < read_) return read_ - write_;
  // Without this check, equal positions would give the whole capacity as free.
  if (isFull()) return 0;
  return capacity_ - (write_ - read_);
}

uint64_t LYRCircularByteBuffer::readExtent() const {
  if (empty_) return 0;
  if (read_ < write_) return write_ - read_;
  // Only the run up to the end of the storage: in the example above 2 bytes, with the other 3
  // reached after the wrap.
  return capacity_ - read_;
}

uint64_t LYRCircularByteBuffer::writeExtent() const {
  // An empty ring can stand away from zero while a mark is set, so only the tail is contiguous.
  if (empty_) return capacity_ - write_;
  if (write_ < read_) return read_ - write_;
  if (isFull()) return 0;
  return capacity_ - write_;
}

std::string LYRCircularByteBuffer::description() const {
  char text[160];
  std::snprintf(text, sizeof text,
                "<%p:LYRCircularByteBuffer> capacity: %" PRIu64 ", read pos: %" PRIu64
                ", write pos: %" PRIu64,
                static_cast<const void*>(this), capacity_, read_, write_);
  return text;
}

uint64_t LYRCircularByteBuffer::readBytes(uint8_t* destination, uint64_t count, bool partialOK) {
  const uint64_t available = availableToRead();
  // Without partialOK it is all or nothing: too little data returns 0 and consumes nothing.
  if (partialOK ? available == 0 : available < count) return 0;
  const uint64_t total = std::min(count, available);
  const uint64_t first = std::min(total, readExtent());
  if (first > 0) {
    std::memcpy(destination, storage_.get() + read_, first);
    bumpReadPosBy(first);
  }
  // The first copy has moved the read position, so the extent is asked again and now starts at
  // zero if the data wrapped.
  const uint64_t rest = std::min(total - first, readExtent());
  if (rest > 0) {
    std::memcpy(destination + first, storage_.get() + read_, rest);
    bumpReadPosBy(rest);
  }
  return first + rest;
}

bool LYRCircularByteBuffer::readData(std::vector<uint8_t>& data) {
  // The vector's size is the request, so an empty one asks for nothing and counts as failure.
  if (data.empty()) return false;
  return readBytes(data.data(), data.size(), false) > 0;
}

bool LYRCircularByteBuffer::readByte(uint8_t* value) {
  if (availableToRead() < 1) return false;
  *value = readNextByteUnchecked();
  return true;
}

bool LYRCircularByteBuffer::readShort(uint16_t* value) {
  // Checked before the first byte is taken, so a failed read leaves the ring as it was.
  if (availableToRead() < 2) return false;
  uint16_t v = readNextByteUnchecked();
  v = static_cast<uint16_t>((v << 8) | readNextByteUnchecked());
  *value = v;
  return true;
}

bool LYRCircularByteBuffer::readInt32(uint32_t* value) {
  if (availableToRead() < 4) return false;
  uint32_t v = 0;
  // Most significant byte first: 00 00 01 02 becomes 258.
  for (int i = 0; i < 4; ++i) v = (v << 8) | readNextByteUnchecked();
  *value = v;
  return true;
}

bool LYRCircularByteBuffer::readInt64(uint64_t* value) {
  if (availableToRead() < 8) return false;
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | readNextByteUnchecked();
  *value = v;
  return true;
}

uint64_t LYRCircularByteBuffer::writeBytes(const uint8_t* source, uint64_t count, bool partialOK) {
  const uint64_t available = availableToWrite();
  if (partialOK ? available == 0 : available < count) return 0;
  const uint64_t total = std::min(count, available);
  const uint64_t first = std::min(total, writeExtent());
  if (first > 0) {
    std::memcpy(storage_.get() + write_, source, first);
    bumpWritePosBy(first);
  }
  // After a wrap the second copy fills the space before the read position.
  const uint64_t rest = std::min(total - first, writeExtent());
  if (rest > 0) {
    std::memcpy(storage_.get() + write_, source + first, rest);
    bumpWritePosBy(rest);
  }
  return first + rest;
}

bool LYRCircularByteBuffer::writeData(const std::vector<uint8_t>& data) {
  if (data.empty()) return false;
  return writeBytes(data.data(), data.size(), false) > 0;
}

bool LYRCircularByteBuffer::writeByte(uint8_t value) {
  if (availableToWrite() < 1) return false;
  writeNextByteUnchecked(value);
  return true;
}

bool LYRCircularByteBuffer::writeShort(uint16_t value) {
  if (availableToWrite() < 2) return false;
  writeNextByteUnchecked(static_cast<uint8_t>(value >> 8));
  writeNextByteUnchecked(static_cast<uint8_t>(value));
  return true;
}

bool LYRCircularByteBuffer::writeInt32(uint32_t value) {
  if (availableToWrite() < 4) return false;
  for (int shift = 24; shift >= 0; shift -= 8) writeNextByteUnchecked(static_cast<uint8_t>(value >> shift));
  return true;
}

bool LYRCircularByteBuffer::writeInt64(uint64_t value) {
  if (availableToWrite() < 8) return false;
  for (int shift = 56; shift >= 0; shift -= 8) writeNextByteUnchecked(static_cast<uint8_t>(value >> shift));
  return true;
}

void LYRCircularByteBuffer::clear() {
  read_ = 0;
  write_ = 0;
  empty_ = true;
  // The stored bytes are not erased; they only become unreachable.
  has_mark_ = false;
}

void LYRCircularByteBuffer::markReadPosition() {
  has_mark_ = true;
  mark_ = read_;
  // The position alone cannot tell empty from full, so the flag is saved with it.
  empty_at_mark_ = empty_;
}

void LYRCircularByteBuffer::rewindReadPosition() {
  if (!has_mark_) return;
  read_ = mark_;
  empty_ = empty_at_mark_;
  // A mark serves one rewind; a second call does nothing.
  has_mark_ = false;
}

void LYRCircularByteBuffer::bumpReadPosBy(uint64_t count) {
  if (count == 0) return;
  read_ += count;
  // One subtraction is enough, as callers never move past the end of the storage.
  if (read_ >= capacity_) read_ -= capacity_;
  if (read_ == write_) {
    empty_ = true;
    // With a mark set the positions must stay so a rewind can restore them.
    if (!has_mark_) {
      // Starting again at zero gives the next write the whole capacity in one piece.
      read_ = 0;
      write_ = 0;
    }
  }
}

void LYRCircularByteBuffer::bumpWritePosBy(uint64_t count) {
  // Bytes read since the mark count as free and may be overwritten, so a write ends the chance to
  // rewind.
  has_mark_ = false;
  if (count == 0) return;
  write_ += count;
  if (write_ >= capacity_) write_ -= capacity_;
  empty_ = false;
}

// The caller must have checked that a byte is available.
uint8_t LYRCircularByteBuffer::readNextByteUnchecked() {
  const uint8_t value = storage_[read_];
  bumpReadPosBy(1);
  return value;
}

void LYRCircularByteBuffer::writeNextByteUnchecked(uint8_t value) {
  storage_[write_] = value;
  bumpWritePosBy(1);
}
