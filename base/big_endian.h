#ifndef BASE_BIG_ENDIAN_H_
#define BASE_BIG_ENDIAN_H_

#include <cstddef>
#include <cstdint>

#include "base/strings/string_piece.h"

namespace base {

// A bounds-checked cursor reading network-byte-order values from a buffer
// the caller owns and keeps alive. Bytes usually come from the network: an
// operation that would pass the end returns false and leaves the cursor
// where it was, whatever length is asked for.
class BigEndianReader {
 public:
  BigEndianReader(const char* buf, size_t len);

  const char* ptr() const { return ptr_; }
  size_t remaining() const { return static_cast<size_t>(end_ - ptr_); }

  bool Skip(size_t len);
  bool ReadBytes(void* out, size_t len);
  // A view of the next len bytes, no copy.
  bool ReadPiece(StringPiece* out, size_t len);
  bool ReadU8(uint8_t* value);
  bool ReadU16(uint16_t* value);
  bool ReadU32(uint32_t* value);

 private:
  template <typename T>
  bool Read(T* value);

  const char* ptr_;
  const char* end_;
};

// A bounds-checked cursor writing network-byte-order values into a buffer
// the caller owns. A write that would pass the end returns false and writes
// nothing.
class BigEndianWriter {
 public:
  BigEndianWriter(char* buf, size_t len);

  char* ptr() const { return ptr_; }
  size_t remaining() const { return static_cast<size_t>(end_ - ptr_); }

  bool Skip(size_t len);
  bool WriteBytes(const void* buf, size_t len);
  bool WriteU8(uint8_t value);
  bool WriteU16(uint16_t value);
  bool WriteU32(uint32_t value);

 private:
  template <typename T>
  bool Write(T value);

  char* ptr_;
  char* end_;
};

}  // namespace base

#endif  // BASE_BIG_ENDIAN_H_
