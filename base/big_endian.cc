/*
 * Converts integers one byte at a time, so neither the machine's byte order nor the buffer's
 * alignment matters. Reader and writer follow one pattern: compare the length with what is left,
 * transfer the bytes, then advance. Output parameters are therefore untouched when a read fails.
 * The fixed-width calls share one template per class, defined here because only this file
 * instantiates it.
 */
#include "base/big_endian.h"

#include <cstring>

namespace base {

BigEndianReader::BigEndianReader(const char* buf, size_t len)
    : ptr_(buf), end_(buf + len) {}

// Every check compares the length with what is left rather than computing
// ptr_ + len, which could wrap for a huge length taken from a packet.
bool BigEndianReader::Skip(size_t len) {
  if (len > remaining()) return false;
  ptr_ += len;
  return true;
}

bool BigEndianReader::ReadBytes(void* out, size_t len) {
  if (len > remaining()) return false;
  // memcpy requires valid pointers even for zero bytes, so an empty read skips it.
  if (len) std::memcpy(out, ptr_, len);
  ptr_ += len;
  return true;
}

bool BigEndianReader::ReadPiece(StringPiece* out, size_t len) {
  if (len > remaining()) return false;
  *out = StringPiece(ptr_, len);
  ptr_ += len;
  return true;
}

template <typename T>
bool BigEndianReader::Read(T* value) {
  if (sizeof(T) > remaining()) return false;
  T result = 0;
  // Bytes 01 02 give 0x01, then 0x0102. The uint8_t cast stops a byte such as 0xff from
  // sign-extending over those already read.
  for (size_t i = 0; i < sizeof(T); ++i)
    result = static_cast<T>((result << 8) | static_cast<uint8_t>(ptr_[i]));
  *value = result;
  ptr_ += sizeof(T);
  return true;
}

bool BigEndianReader::ReadU8(uint8_t* value) { return Read(value); }
bool BigEndianReader::ReadU16(uint16_t* value) { return Read(value); }
bool BigEndianReader::ReadU32(uint32_t* value) { return Read(value); }

BigEndianWriter::BigEndianWriter(char* buf, size_t len)
    : ptr_(buf), end_(buf + len) {}

bool BigEndianWriter::Skip(size_t len) {
  if (len > remaining()) return false;
  ptr_ += len;
  return true;
}

bool BigEndianWriter::WriteBytes(const void* buf, size_t len) {
  if (len > remaining()) return false;
  if (len) std::memcpy(ptr_, buf, len);
  ptr_ += len;
  return true;
}

template <typename T>
bool BigEndianWriter::Write(T value) {
  if (sizeof(T) > remaining()) return false;
  // For four bytes the shifts are 24, 16, 8 and 0.
  for (size_t i = 0; i < sizeof(T); ++i)
    ptr_[i] = static_cast<char>(value >> (8 * (sizeof(T) - 1 - i)));
  ptr_ += sizeof(T);
  return true;
}

bool BigEndianWriter::WriteU8(uint8_t value) { return Write(value); }
bool BigEndianWriter::WriteU16(uint16_t value) { return Write(value); }
bool BigEndianWriter::WriteU32(uint32_t value) { return Write(value); }

}  // namespace base
