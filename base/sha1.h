#ifndef BASE_SHA1_H_
#define BASE_SHA1_H_

#include <cstddef>

namespace base {

// Length in bytes of a SHA-1 digest.
constexpr size_t kSHA1Length = 20;

// Writes the 20-byte SHA-1 digest of data[0, length) to hash.
void SHA1HashBytes(const unsigned char* data, size_t length,
                   unsigned char* hash);

}  // namespace base

#endif  // BASE_SHA1_H_
