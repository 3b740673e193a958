#ifndef BASE_PICKLE_H_
#define BASE_PICKLE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/strings/string_piece.h"

namespace base {

class Pickle;

// Reads the fields of a pickle in the order they were written. A read that
// does not fit moves to the end, so it and every later read fail.
class PickleIterator {
 public:
  PickleIterator() = default;
  explicit PickleIterator(const Pickle& pickle);

  bool ReadBool(bool* result);
  bool ReadInt(int* result);
  bool ReadInt64(int64_t* result);
  bool ReadUInt64(uint64_t* result);
  bool ReadDouble(double* result);
  bool ReadString(std::string* result);
  // *data points into the pickle, which must outlive its use.
  bool ReadBytes(const char** data, int length);

  // The current position, advanced by num_bytes rounded up to 4 (never past
  // the end); null, and the end, when fewer than num_bytes remain or
  // num_bytes is negative.
  const char* GetReadPointerAndAdvance(int num_bytes);

 private:
  template <typename Type>
  bool ReadBuiltinType(Type* result);
  void Advance(size_t size);

  const char* payload_ = nullptr;
  size_t read_index_ = 0;
  size_t end_index_ = 0;
};

// A growable buffer of fields for serialising values within this process:
// a 4-byte header holding the payload size, then fields that each start at a
// multiple of 4 from the payload start, in native byte order. Not a wire
// format.
class Pickle {
 public:
  Pickle();
  Pickle(const Pickle& other);
  Pickle& operator=(const Pickle& other);
  virtual ~Pickle();

  // Bytes of the header and the payload.
  size_t size() const { return header_size_ + header_->payload_size; }
  const void* data() const { return header_; }
  size_t payload_size() const { return header_->payload_size; }
  const char* payload() const {
    return reinterpret_cast<const char*>(header_) + header_size_;
  }
  size_t capacity_after_header() const { return capacity_after_header_; }

  // Header plus capacity.
  size_t GetTotalAllocatedSize() const;

  // Appends length bytes, zero-padded to a multiple of 4. Refuses (false,
  // nothing written) a field that would take the payload past what the
  // 32-bit size header can describe.
  bool WriteBytes(const void* data, size_t length);
  // A signed 32-bit length, then the characters; false for strings longer
  // than that length can say.
  bool WriteString(const StringPiece& value);

  bool WriteBool(bool value) { return WriteInt(value ? 1 : 0); }
  bool WriteInt(int value) { return WriteBytesStatic<sizeof(value)>(&value); }
  bool WriteInt64(int64_t value) {
    return WriteBytesStatic<sizeof(value)>(&value);
  }
  bool WriteUInt64(uint64_t value) {
    return WriteBytesStatic<sizeof(value)>(&value);
  }
  bool WriteDouble(double value) {
    return WriteBytesStatic<sizeof(value)>(&value);
  }

  template <size_t length>
  bool WriteBytesStatic(const void* data);

  // Sets the capacity after the header to new_capacity rounded up to 64.
  // Stops the process when memory runs out.
  void Resize(size_t new_capacity);

 private:
  struct Header {
    uint32_t payload_size;
  };

  // Reserves an aligned field of `length` bytes and returns where it starts,
  // or null when the payload would outgrow its 32-bit size.
  char* ClaimField(size_t length);

  static constexpr size_t kPayloadUnit = 64;

  Header* header_;
  size_t header_size_;
  size_t capacity_after_header_;
  size_t write_offset_;
};

template <size_t length>
bool Pickle::WriteBytesStatic(const void* data) {
  static_assert(length % 4 == 0, "fixed fields keep the 4-byte alignment");
  char* dest = ClaimField(length);
  if (!dest) return false;
  __builtin_memcpy(dest, data, length);
  return true;
}

}  // namespace base

#endif  // BASE_PICKLE_H_
