/*
 * Parses DER certificates into owning wrappers around OpenSSL objects and judges a chain against
 * anchors that the caller supplies. Parsed certificates go leaf first into an AnchoredTrust, whose
 * evaluate() hands them to OpenSSL's verifier. Success sets verified_, which unlocks the leaf's
 * key for raw RSA checks; new anchors or a new date clear it, so evaluate() must run again before
 * the key can be had.
 */
#include "platform/security/certificate.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <climits>

namespace platform {
namespace {

X509* AsX509(void* p) { return static_cast<X509*>(p); }

}  // namespace

PublicKey::~PublicKey() { EVP_PKEY_free(static_cast<EVP_PKEY*>(key_)); }

bool PublicKey::verifyPKCS1SHA1(const std::vector<uint8_t>& signature, const uint8_t* digest,
                                size_t digestLength) const {
  auto* key = static_cast<EVP_PKEY*>(key_);
  if (!key || !digest || digestLength != 20 || signature.empty()) return false;
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) return false;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  if (!ctx) return false;
  // The chain stops at the first failing step. EVP_PKEY_verify returns 0 for a mismatch and a
  // negative value for an error, so comparing with 1 turns both into false.
  bool ok = EVP_PKEY_verify_init(ctx) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
            EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha1()) == 1 &&
            EVP_PKEY_verify(ctx, signature.data(), signature.size(), digest, digestLength) == 1;
  EVP_PKEY_CTX_free(ctx);
  return ok;
}

std::shared_ptr<Certificate> Certificate::createWithData(const std::vector<uint8_t>& der) {
  // d2i_X509 takes its length as a long, so a larger size would not survive the cast below.
  if (der.empty() || der.size() > static_cast<size_t>(LONG_MAX)) return nullptr;
  const unsigned char* p = der.data();
  X509* x509 = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (!x509) return nullptr;
  // d2i_X509 moved p just past what it parsed. With one extra byte in `der`, p stops one short of
  // the end and the input is refused.
  if (p != der.data() + der.size()) {
    X509_free(x509);
    return nullptr;
  }
  return std::shared_ptr<Certificate>(new Certificate(der, x509));
}

Certificate::~Certificate() { X509_free(AsX509(x509_)); }

std::shared_ptr<PublicKey> Certificate::copyPublicKey() const {
  // This returns a new reference, so the PublicKey can outlive the certificate.
  EVP_PKEY* key = X509_get_pubkey(AsX509(x509_));
  if (!key) return nullptr;
  return std::shared_ptr<PublicKey>(new PublicKey(key));
}

std::shared_ptr<AnchoredTrust> AnchoredTrust::create(
    std::vector<std::shared_ptr<Certificate>> chain) {
  if (chain.empty()) return nullptr;
  for (const auto& c : chain) {
    if (!c) return nullptr;
  }
  return std::shared_ptr<AnchoredTrust>(new AnchoredTrust(std::move(chain)));
}

void AnchoredTrust::setAnchorCertificates(std::vector<std::shared_ptr<Certificate>> anchors) {
  anchors_ = std::move(anchors);
  verified_ = false;
}

void AnchoredTrust::setVerifyDate(std::chrono::system_clock::time_point date) {
  verify_date_ = date;
  verified_ = false;
}

bool AnchoredTrust::evaluate(TrustResult* result) {
  verified_ = false;
  last_error_ = 0;
  X509_STORE* store = X509_STORE_new();
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  STACK_OF(X509)* untrusted = sk_X509_new_null();
  bool ran = store && ctx && untrusted;
  // Null anchors are skipped here, whereas create() refuses a chain that holds a null.
  for (const auto& anchor : anchors_) {
    if (ran && anchor) ran = X509_STORE_add_cert(store, AsX509(anchor->x509_)) == 1;
  }
  // Starts at 1 because chain_[0] is the certificate being verified, passed separately to the init
  // call.
  for (size_t i = 1; ran && i < chain_.size(); ++i) {
    ran = sk_X509_push(untrusted, AsX509(chain_[i]->x509_)) > 0;
  }
  if (ran) ran = X509_STORE_CTX_init(ctx, store, AsX509(chain_[0]->x509_), untrusted) == 1;
  if (ran) {
    if (verify_date_) {
      X509_STORE_CTX_set_time(
          ctx, 0, static_cast<time_t>(std::chrono::system_clock::to_time_t(*verify_date_)));
    }
    int verified = X509_verify_cert(ctx);
    // A negative value means the verifier itself failed: *result stays unwritten and the function
    // returns false.
    if (verified < 0) {
      ran = false;
    } else if (verified == 1) {
      verified_ = true;
      *result = TrustResult::kUnspecified;
    } else {
      last_error_ = X509_STORE_CTX_get_error(ctx);
      switch (last_error_) {
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_CERT_NOT_YET_VALID:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
          *result = TrustResult::kRecoverableTrustFailure;
          break;
        default:
          *result = TrustResult::kFatalTrustFailure;
          break;
      }
    }
  }
  // Frees the stack alone; the certificates in it still belong to chain_.
  sk_X509_free(untrusted);
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  return ran;
}

std::shared_ptr<PublicKey> AnchoredTrust::copyLeafPublicKey() const {
  return verified_ ? chain_[0]->copyPublicKey() : nullptr;
}

}  // namespace platform
