#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace platform {

// A random (version 4) UUID. Usable from any thread.
class UUID {
 public:
  // 122 random bits from the kernel's generator, with the version and
  // variant bits set.
  static UUID Random();

  // The 36-character form 8-4-4-4-12 with upper-case hexadecimal digits.
  std::string ToString() const;

  const std::array<uint8_t, 16>& bytes() const { return bytes_; }

 private:
  explicit UUID(const std::array<uint8_t, 16>& bytes) : bytes_(bytes) {}
  std::array<uint8_t, 16> bytes_;
};

}  // namespace platform
