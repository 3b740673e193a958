#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/security/trust.h"

namespace platform {

// A public key taken from a certificate. Immutable; any thread.
class PublicKey {
 public:
  ~PublicKey();
  PublicKey(const PublicKey&) = delete;
  PublicKey& operator=(const PublicKey&) = delete;

  // Raw RSA verification with PKCS #1 v1.5 padding of a SHA-1 digest that the
  // caller computed: true only for an RSA key, a 20-byte digest and a
  // signature that verifies. Any other key type or input gives false.
  bool verifyPKCS1SHA1(const std::vector<uint8_t>& signature, const uint8_t* digest,
                       size_t digestLength) const;

 private:
  friend class Certificate;
  explicit PublicKey(void* key) : key_(key) {}
  void* key_;  // EVP_PKEY, owned
};

// One X.509 certificate. Immutable; any thread.
class Certificate {
 public:
  // nullptr unless `der` is exactly one DER certificate (trailing bytes fail).
  static std::shared_ptr<Certificate> createWithData(const std::vector<uint8_t>& der);

  ~Certificate();
  Certificate(const Certificate&) = delete;
  Certificate& operator=(const Certificate&) = delete;

  const std::vector<uint8_t>& data() const { return der_; }
  // nullptr when the key cannot be read.
  std::shared_ptr<PublicKey> copyPublicKey() const;

 private:
  friend class AnchoredTrust;
  Certificate(std::vector<uint8_t> der, void* x509) : der_(std::move(der)), x509_(x509) {}

  std::vector<uint8_t> der_;
  void* x509_;  // X509, owned
};

// A chain (leaf first, then intermediates in any order) judged against
// anchors given by the caller only: no system authorities, no partial chains
// (the chain must reach an anchor that is a root), intermediates are never
// trusted by themselves. Not thread-safe; one owner.
class AnchoredTrust {
 public:
  // nullptr for an empty chain.
  static std::shared_ptr<AnchoredTrust> create(std::vector<std::shared_ptr<Certificate>> chain);

  // The only anchors used; with none, nothing verifies.
  void setAnchorCertificates(std::vector<std::shared_ptr<Certificate>> anchors);
  // When the validity periods are checked; now unless set.
  void setVerifyDate(std::chrono::system_clock::time_point date);

  // kUnspecified when the chain verifies to an anchor; kRecoverableTrustFailure
  // when it fails only for an untrusted root or an expired or not yet valid
  // certificate; kFatalTrustFailure otherwise. False when the evaluation
  // could not run at all.
  bool evaluate(TrustResult* result);

  // The leaf's key, after an evaluation that verified; nullptr otherwise.
  std::shared_ptr<PublicKey> copyLeafPublicKey() const;

  // The verification error of the last evaluation (0 when none).
  int lastError() const { return last_error_; }

 private:
  explicit AnchoredTrust(std::vector<std::shared_ptr<Certificate>> chain)
      : chain_(std::move(chain)) {}

  std::vector<std::shared_ptr<Certificate>> chain_;
  std::vector<std::shared_ptr<Certificate>> anchors_;
  std::optional<std::chrono::system_clock::time_point> verify_date_;
  bool verified_ = false;
  int last_error_ = 0;
};

}  // namespace platform
