#ifndef BASE_MEMORY_REF_COUNTED_MEMORY_H_
#define BASE_MEMORY_REF_COUNTED_MEMORY_H_

#include <cstddef>
#include <string>

#include "base/memory/ref_counted.h"

namespace base {

// Counted bytes whose owner can be shared between threads.
class RefCountedMemory : public RefCountedThreadSafe<RefCountedMemory> {
 public:
  // The bytes, or null when there are none.
  virtual const unsigned char* front() const = 0;
  virtual size_t size() const = 0;

 protected:
  friend class RefCountedThreadSafe<RefCountedMemory>;
  RefCountedMemory() = default;
  virtual ~RefCountedMemory() = default;
};

// A counted std::string.
class RefCountedString : public RefCountedMemory {
 public:
  RefCountedString() = default;
  explicit RefCountedString(std::string data) : data_(std::move(data)) {}

  const unsigned char* front() const override;
  size_t size() const override { return data_.size(); }
  const std::string& data() const { return data_; }
  std::string& data() { return data_; }

 private:
  ~RefCountedString() override = default;
  std::string data_;
};

}  // namespace base

#endif  // BASE_MEMORY_REF_COUNTED_MEMORY_H_
