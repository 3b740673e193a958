/*
 * Packs values into one growing heap block and reads them back by copying or by pointer. Writes
 * claim their space through ClaimField(), which pads to 4 bytes and keeps the header's payload
 * size equal to write_offset_. The iterator applies the same rounding, so reads must repeat the
 * order and types of the writes. It takes the payload pointer and size at construction, so it
 * doesn't see later writes and must not be used after one that moves the block.
 */
#include "base/pickle.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/logging.h"

namespace base {
namespace {

// Rounds up to a multiple of 4: 5 gives 8, 8 stays 8. The three largest size_t values wrap to 0,
// so callers bound the length first.
constexpr size_t AlignInt(size_t i) { return (i + 3) & ~size_t{3}; }

constexpr size_t kMaxPayload = std::numeric_limits<uint32_t>::max();

}  // namespace

PickleIterator::PickleIterator(const Pickle& pickle)
    : payload_(pickle.payload()),
      read_index_(0),
      end_index_(pickle.payload_size()) {}

void PickleIterator::Advance(size_t size) {
  const size_t aligned = AlignInt(size);
  // Comparing with what remains, before adding, keeps read_index_ at or below end_index_, so these
  // subtractions can't wrap.
  if (end_index_ - read_index_ < aligned)
    read_index_ = end_index_;
  else
    read_index_ += aligned;
}

template <typename Type>
bool PickleIterator::ReadBuiltinType(Type* result) {
  if (end_index_ - read_index_ < sizeof(Type)) {
    read_index_ = end_index_;
    return false;
  }
  // Copied rather than dereferenced, because fields are aligned to 4 bytes and an 8-byte value may
  // start between multiples of 8.
  std::memcpy(result, payload_ + read_index_, sizeof(Type));
  Advance(sizeof(Type));
  return true;
}

bool PickleIterator::ReadBool(bool* result) {
  // Stored in one byte of a 4-byte field; any non-zero byte is true.
  unsigned char byte;
  if (!ReadBuiltinType(&byte)) return false;
  *result = byte != 0;
  return true;
}

bool PickleIterator::ReadInt(int* result) { return ReadBuiltinType(result); }
bool PickleIterator::ReadInt64(int64_t* result) {
  return ReadBuiltinType(result);
}
bool PickleIterator::ReadUInt64(uint64_t* result) {
  return ReadBuiltinType(result);
}
bool PickleIterator::ReadDouble(double* result) {
  return ReadBuiltinType(result);
}

const char* PickleIterator::GetReadPointerAndAdvance(int num_bytes) {
  if (num_bytes < 0 ||
      end_index_ - read_index_ < static_cast<size_t>(num_bytes)) {
    read_index_ = end_index_;
    return nullptr;
  }
  const char* current = payload_ + read_index_;
  Advance(static_cast<size_t>(num_bytes));
  return current;
}

bool PickleIterator::ReadString(std::string* result) {
  int len;
  if (!ReadInt(&len)) return false;
  const char* read_from = GetReadPointerAndAdvance(len);
  // A negative or overlong length ends here with *result untouched. A length of 0 yields a
  // non-null pointer, so an empty string still succeeds.
  if (!read_from) return false;
  result->assign(read_from, static_cast<size_t>(len));
  return true;
}

bool PickleIterator::ReadBytes(const char** data, int length) {
  const char* read_from = GetReadPointerAndAdvance(length);
  if (!read_from) return false;
  *data = read_from;
  return true;
}

Pickle::Pickle()
    : header_(nullptr),
      header_size_(sizeof(Header)),
      capacity_after_header_(0),
      write_offset_(0) {
  Resize(kPayloadUnit);
  // Resize() leaves new memory uninitialised, so the size has to be set here.
  header_->payload_size = 0;
}

Pickle::Pickle(const Pickle& other)
    : header_(nullptr),
      header_size_(other.header_size_),
      capacity_after_header_(0),
      write_offset_(other.write_offset_) {
  Resize(other.header_->payload_size);
  std::memcpy(header_, other.header_, header_size_ + other.payload_size());
}

Pickle& Pickle::operator=(const Pickle& other) {
  // Otherwise memcpy would get the same block as source and destination.
  if (this == &other) return *this;
  Resize(other.payload_size());
  std::memcpy(header_, other.header_, other.header_size_ + other.payload_size());
  write_offset_ = other.write_offset_;
  return *this;
}

Pickle::~Pickle() { std::free(header_); }

size_t Pickle::GetTotalAllocatedSize() const {
  return header_size_ + capacity_after_header_;
}

void Pickle::Resize(size_t new_capacity) {
  new_capacity = (new_capacity + kPayloadUnit - 1) / kPayloadUnit * kPayloadUnit;
  void* p = std::realloc(header_, header_size_ + new_capacity);
  CHECK(p) << "pickle allocation of " << header_size_ + new_capacity << " bytes";
  header_ = static_cast<Header*>(p);
  capacity_after_header_ = new_capacity;
}

char* Pickle::ClaimField(size_t length) {
  // Tested before rounding, so that AlignInt() can't wrap. The next test catches padding that
  // crosses the limit: with 64-bit sizes, 0xFFFFFFFF bytes at offset 0 round up to 2^32.
  if (length > kMaxPayload - write_offset_) return nullptr;
  const size_t aligned = AlignInt(length);
  const size_t new_end = write_offset_ + aligned;
  if (new_end > kMaxPayload) return nullptr;
  if (new_end > capacity_after_header_)
    Resize(std::max(capacity_after_header_ * 2, new_end));
  // Computed after Resize(), which may have moved the block.
  char* dest = reinterpret_cast<char*>(header_) + header_size_ + write_offset_;
  // Clears the padding so that no leftover heap bytes end up in the payload.
  std::memset(dest + length, 0, aligned - length);
  header_->payload_size = static_cast<uint32_t>(new_end);
  write_offset_ = new_end;
  return dest;
}

bool Pickle::WriteBytes(const void* data, size_t length) {
  char* dest = ClaimField(length);
  if (!dest) return false;
  // The data pointer may be null for an empty field, and memcpy must not be given null even for
  // zero bytes.
  if (length) std::memcpy(dest, data, length);
  return true;
}

bool Pickle::WriteString(const StringPiece& value) {
  if (value.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
    return false;
  // Check both fields up front so a refused string leaves no stray length.
  if (sizeof(int) + AlignInt(value.size()) > kMaxPayload - write_offset_)
    return false;
  if (!WriteInt(static_cast<int>(value.size()))) return false;
  return WriteBytes(value.data(), value.size());
}

}  // namespace base
