/*
 * Computes SHA-1 in one OpenSSL call, swapping a null pointer for a static byte so the library
 * gets a real address.
 */
#include "platform/security/sha1.h"

#include <openssl/evp.h>

namespace platform {

std::optional<SHA1Digest> SHA1(const uint8_t* data, size_t size) {
  SHA1Digest digest{};
  unsigned int length = 0;
  static const uint8_t kEmpty = 0;
  if (EVP_Digest(data ? data : &kEmpty, size, digest.data(), &length, EVP_sha1(), nullptr) != 1 ||
      length != digest.size()) {
    return std::nullopt;
  }
  return digest;
}

}  // namespace platform
