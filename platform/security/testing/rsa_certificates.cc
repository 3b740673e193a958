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

std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(length));
}

#include "platform/security/testing/rsa_test_keys.inc"

// A pool of keys shared by the process; certificate i uses key i % size.
std::shared_ptr<void> PooledKey() {
  static std::mutex mutex;
  static std::vector<std::shared_ptr<void>> pool;
  static size_t next = 0;
  std::lock_guard<std::mutex> lock(mutex);
  if (pool.empty()) {
    for (const char* pem : kPooledKeyPems) {
      BIO* bio = BIO_new_mem_buf(pem, -1);
      EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
      BIO_free(bio);
      if (!key) std::abort();  // the committed keys are plain unencrypted PEM
      pool.emplace_back(key, [](void* k) { EVP_PKEY_free(static_cast<EVP_PKEY*>(k)); });
    }
  }
  return pool[next++ % pool.size()];
}

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext) {
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
}

}  // namespace

RSAIdentity MakeRSACertificate(const std::string& commonName, bool authority,
                               const RSAIdentity* issuer, long notBeforeSeconds,
                               long notAfterSeconds,
                               const std::optional<std::string>& extraExtensionOID) {
  static long serial = 5000;
  std::shared_ptr<void> key_holder = PooledKey();
  auto* key = static_cast<EVP_PKEY*>(key_holder.get());
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), ++serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), notBeforeSeconds);
  X509_gmtime_adj(X509_getm_notAfter(cert), notAfterSeconds);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()),
                             -1, -1, 0);
  X509* issuer_cert = issuer ? static_cast<X509*>(issuer->certificate.get()) : cert;
  auto* signing_key = issuer ? static_cast<EVP_PKEY*>(issuer->key.get()) : key;
  X509_set_issuer_name(cert, X509_get_subject_name(issuer_cert));
  AddExtension(cert, issuer_cert, NID_basic_constraints,
               authority ? "critical,CA:TRUE" : "CA:FALSE");
  AddExtension(cert, issuer_cert, NID_subject_key_identifier, "hash");
  if (issuer) AddExtension(cert, issuer_cert, NID_authority_key_identifier, "keyid:always");
  if (extraExtensionOID) {
    ASN1_OBJECT* oid = OBJ_txt2obj(extraExtensionOID->c_str(), 1);
    ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
    static const unsigned char kNull[] = {0x05, 0x00};
    ASN1_OCTET_STRING_set(value, kNull, sizeof kNull);
    X509_EXTENSION* ext = X509_EXTENSION_create_by_OBJ(nullptr, oid, 0, value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
    ASN1_OCTET_STRING_free(value);
    ASN1_OBJECT_free(oid);
  }
  X509_sign(cert, signing_key, EVP_sha256());

  RSAIdentity out;
  unsigned char* der = nullptr;
  const int length = i2d_X509(cert, &der);
  out.certificateDer.assign(der, der + length);
  OPENSSL_free(der);
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  out.certificatePem = BioText(bio);
  BIO_free(bio);
  bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  out.privateKeyPem = BioText(bio);
  BIO_free(bio);
  out.key = key_holder;
  out.certificate = std::shared_ptr<void>(cert, [](void* c) { X509_free(static_cast<X509*>(c)); });
  return out;
}

std::vector<uint8_t> SignSHA1Digest(const RSAIdentity& signer, const std::vector<uint8_t>& digest) {
  auto* key = static_cast<EVP_PKEY*>(signer.key.get());
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  std::vector<uint8_t> signature(static_cast<size_t>(EVP_PKEY_get_size(key)));
  size_t length = signature.size();
  if (EVP_PKEY_sign_init(ctx) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha1()) != 1 ||
      EVP_PKEY_sign(ctx, signature.data(), &length, digest.data(), digest.size()) != 1) {
    length = 0;
  }
  EVP_PKEY_CTX_free(ctx);
  signature.resize(length);
  return signature;
}

}  // namespace platform::testing
