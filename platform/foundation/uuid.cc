/*
 * Builds a UUID from kernel random bytes and prints its bytes in order as hexadecimal.
 */
#include "platform/foundation/uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace platform {

UUID UUID::Random() {
  std::array<uint8_t, 16> bytes{};
  size_t filled = 0;
  while (filled < bytes.size()) {
    // getrandom may return fewer bytes than asked, so each pass continues at the first unfilled
    // byte.
    ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Without the kernel's generator there is no sound identifier to give.
      std::abort();
    }
    filled += static_cast<size_t>(n);
  }
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
  // Keeps the low six bits: 0xFF becomes 0xBF, so this byte's first digit is 8, 9, A or B.
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  return UUID(bytes);
}

std::string UUID::ToString() const {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < bytes_.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes_[i] >> 4]);
    out.push_back(kHex[bytes_[i] & 0x0F]);
  }
  return out;
}

}  // namespace platform
