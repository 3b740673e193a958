#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace platform {

using SHA1Digest = std::array<uint8_t, 20>;

// SHA-1 of `size` bytes at `data` (which may be null when size is 0).
// nullopt only when the digest library itself fails. Any thread.
std::optional<SHA1Digest> SHA1(const uint8_t* data, size_t size);

}  // namespace platform
