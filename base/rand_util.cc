#include "base/rand_util.h"

#include <sys/random.h>

#include <cerrno>

#include "base/logging.h"

namespace base {

void RandBytes(void* output, size_t length) {
  auto* out = static_cast<unsigned char*>(output);
  // getrandom draws from the same pool as /dev/urandom without a descriptor
  // to keep open; reads over 256 bytes may be cut short by a signal, so
  // keep reading until everything has arrived.
  while (length > 0) {
    ssize_t got;
    do {
      got = getrandom(out, length, 0);
    } while (got < 0 && errno == EINTR);
    PCHECK(got > 0);
    out += got;
    length -= static_cast<size_t>(got);
  }
}

uint64_t RandUint64() {
  uint64_t number;
  RandBytes(&number, sizeof(number));
  return number;
}

int RandInt(int min, int max) {
  return internal::RandIntFromSource(min, max, &RandUint64);
}

namespace internal {

int RandIntFromSource(int min, int max,
                      const std::function<uint64_t()>& draw) {
  // At most 2^32 values, so the range never wraps in 64 bits.
  const uint64_t range =
      static_cast<uint64_t>(static_cast<int64_t>(max) - min) + 1;
  const uint64_t max_acceptable = UINT64_MAX / range * range - 1;
  uint64_t value;
  do {
    value = draw();
  } while (value > max_acceptable);
  return static_cast<int>(static_cast<int64_t>(min) +
                          static_cast<int64_t>(value % range));
}

}  // namespace internal
}  // namespace base
