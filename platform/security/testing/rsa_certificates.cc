/*
 * Supplies RSA keys and serial numbers to the shared MakeCertificate, and signs SHA-1 digests with
 * the resulting identities. Keys come from a fixed pool handed out in turn, so making a
 * certificate costs no key generation, and identities can share a key.
 */
#include "platform/security/testing/rsa_certificates.h"

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <mutex>

namespace platform::testing {
namespace {

#include "platform/security/testing/rsa_test_keys.inc"

// A pool of keys shared by the process; certificate i uses key i % size.
std::shared_ptr<void> PooledKey() {
  static std::mutex mutex;
  static std::vector<std::shared_ptr<void>> pool;
  static size_t next = 0;
  std::lock_guard<std::mutex> lock(mutex);
  // The first call parses the whole pool; the lock covers both this and the step of `next`.
  if (pool.empty()) {
    for (const char* pem : kPooledKeyPems) {
      BIO* bio = BIO_new_mem_buf(pem, -1);
      EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
      BIO_free(bio);
      if (!key) std::abort();  // the committed keys are plain unencrypted PEM
      pool.emplace_back(key, [](void* k) { EVP_PKEY_free(static_cast<EVP_PKEY*>(k)); });
    }
  }
  // Wraps around: with a pool of 4, the fifth certificate would get the first key again.
  return pool[next++ % pool.size()];
}

}  // namespace

RSAIdentity MakeRSACertificate(const std::string& commonName, bool authority,
                               const RSAIdentity* issuer, long notBeforeSeconds,
                               long notAfterSeconds,
                               const std::optional<std::string>& extraExtensionOID) {
  // The first certificate gets serial 5001, well away from the EC makers' numbers, which begin at
  // 1001.
  static long serial = 5000;
  return MakeCertificate(PooledKey(), ++serial, commonName, authority, issuer, notBeforeSeconds,
                         notAfterSeconds, extraExtensionOID);
}

std::vector<uint8_t> SignSHA1Digest(const RSAIdentity& signer, const std::vector<uint8_t>& digest) {
  auto* key = static_cast<EVP_PKEY*>(signer.key.get());
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  // Sized for the largest signature the key can give, 256 bytes for 2048-bit RSA; `length` then
  // takes the real size.
  std::vector<uint8_t> signature(static_cast<size_t>(EVP_PKEY_get_size(key)));
  size_t length = signature.size();
  if (EVP_PKEY_sign_init(ctx) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha1()) != 1 ||
      EVP_PKEY_sign(ctx, signature.data(), &length, digest.data(), digest.size()) != 1) {
    // A failed step gives an empty signature, not a buffer of zeros.
    length = 0;
  }
  EVP_PKEY_CTX_free(ctx);
  signature.resize(length);
  return signature;
}

}  // namespace platform::testing
