/*
 * Maps an empty string to null, where data() would be non-null.
 */
#include "base/memory/ref_counted_memory.h"

namespace base {

const unsigned char* RefCountedString::front() const {
  return data_.empty() ? nullptr : reinterpret_cast<const unsigned char*>(data_.data());
}

}  // namespace base
