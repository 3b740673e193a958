/*
 * Builds X.509 certificates for tests with OpenSSL and returns them as PEM, DER and live handles.
 * MakeCertificate does the work: it fills in the fields, adds extensions, signs, then exports each
 * form. The makers after it add a fresh P-256 key and the next serial number. An identity returned
 * by one call can be the issuer in the next, which is how chains are built.
 */
#include "platform/security/testing/test_certificates.h"

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace platform::testing {
namespace {

// Copies the text out, because BIO_get_mem_data gives a pointer into the BIO's own memory, which
// goes away when the caller frees it.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(length));
}

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The key identifier extensions are worked out from these two certificates: the subject's from
  // its public key, the authority's from the issuer.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext) {
    // -1 appends at the end. X509_add_ext stores a copy, so the original is freed here.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
}

}  // namespace

TestIdentity MakeCertificate(std::shared_ptr<void> keyHolder, long serial,
                             const std::string& commonName, bool authority,
                             const TestIdentity* issuer, long notBeforeSeconds,
                             long notAfterSeconds,
                             const std::optional<std::string>& extraExtensionOID) {
  auto* key = static_cast<EVP_PKEY*>(keyHolder.get());
  X509* cert = X509_new();
  // Versions count from zero, so 2 means v3, the version that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Offsets are in seconds from now; -3600 makes the certificate valid since an hour ago.
  X509_gmtime_adj(X509_getm_notBefore(cert), notBeforeSeconds);
  X509_gmtime_adj(X509_getm_notAfter(cert), notAfterSeconds);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  // Without an issuer the certificate stands in as its own: its subject becomes the issuer name
  // and its own key signs. The subject must therefore be set before this point.
  X509* issuerCert = issuer ? static_cast<X509*>(issuer->certificate.get()) : cert;
  EVP_PKEY* signingKey = issuer ? static_cast<EVP_PKEY*>(issuer->key.get()) : key;
  X509_set_issuer_name(cert, X509_get_subject_name(issuerCert));
  AddExtension(cert, issuerCert, NID_basic_constraints, authority ? "critical,CA:TRUE" : "CA:FALSE");
  // "hash" is taken over the subject's public key, so X509_set_pubkey has to come first.
  // Certificates issued from this one copy the identifier into their authority key identifier.
  AddExtension(cert, issuerCert, NID_subject_key_identifier, "hash");
  if (issuer) AddExtension(cert, issuerCert, NID_authority_key_identifier, "keyid:always");
  if (extraExtensionOID) {
    // The 1 accepts dotted numbers only, not OpenSSL's names for identifiers.
    ASN1_OBJECT* oid = OBJ_txt2obj(extraExtensionOID->c_str(), 1);
    ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
    static const unsigned char kNull[] = {0x05, 0x00};
    ASN1_OCTET_STRING_set(value, kNull, sizeof kNull);
    // The 0 marks the extension as not critical. The new extension holds its own copies, so `oid`
    // and `value` are freed below.
    X509_EXTENSION* ext = X509_EXTENSION_create_by_OBJ(nullptr, oid, 0, value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
    ASN1_OCTET_STRING_free(value);
    ASN1_OBJECT_free(oid);
  }
  // Signing comes last because the signature covers every field and extension set above; a later
  // change would break it.
  X509_sign(cert, signingKey, EVP_sha256());

  TestIdentity out;
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  out.certificatePem = BioText(bio);
  BIO_free(bio);
  bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  out.privateKeyPem = BioText(bio);
  BIO_free(bio);
  // A null pointer makes i2d_X509 allocate the buffer, which is then freed with OPENSSL_free.
  unsigned char* der = nullptr;
  const int length = i2d_X509(cert, &der);
  out.certificateDer.assign(der, der + length);
  OPENSSL_free(der);
  // The identity takes over the key and the certificate, so both live on for signing further
  // certificates.
  out.key = std::move(keyHolder);
  out.certificate = std::shared_ptr<void>(cert, [](void* c) { X509_free(static_cast<X509*>(c)); });
  return out;
}

namespace {

// A fresh P-256 key.
std::shared_ptr<void> NewECKey() {
  return std::shared_ptr<void>(EVP_EC_gen("P-256"),
                               [](void* k) { EVP_PKEY_free(static_cast<EVP_PKEY*>(k)); });
}

// Counts up before returning, so the first serial is 1001 and no two certificates from the EC
// makers share one within a process.
long NextSerial() {
  static long serial = 1000;
  return ++serial;
}

}  // namespace

TestIdentity MakeSelfSigned(const std::string& commonName, long notBeforeSeconds,
                            long notAfterSeconds, bool authority) {
  return MakeCertificate(NewECKey(), NextSerial(), commonName, authority, nullptr,
                         notBeforeSeconds, notAfterSeconds);
}

// Passes false for `authority`, so what it makes is a leaf.
TestIdentity MakeIssued(const TestIdentity& issuer, const std::string& commonName,
                        long notBeforeSeconds, long notAfterSeconds) {
  return MakeCertificate(NewECKey(), NextSerial(), commonName, false, &issuer, notBeforeSeconds,
                         notAfterSeconds);
}

void WriteTextFile(const std::string& path, const std::string& text) {
  FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr) << path;
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
}

std::string MakeTempDirectory() {
  const char* base = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/beamtide-test-XXXXXX";
  // mkdtemp replaces the X's in place, so `pattern` holds the real directory name afterwards.
  char* made = mkdtemp(pattern.data());
  EXPECT_NE(made, nullptr);
  return pattern;
}

}  // namespace platform::testing
