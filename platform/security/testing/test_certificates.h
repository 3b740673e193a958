#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Certificates made on the fly for tests: self-signed ones and a small
// authority with leaves, with validity windows relative to now.
namespace platform::testing {

struct TestIdentity {
  std::string certificatePem;
  std::string privateKeyPem;
  std::vector<uint8_t> certificateDer;
  std::shared_ptr<void> key;          // EVP_PKEY, for signing further certificates
  std::shared_ptr<void> certificate;  // X509
};

// The certificate of `key` (an EVP_PKEY, kept by the identity) named
// `commonName`, with serial number `serial`: signed by `issuer`'s key, or by
// its own when `issuer` is null. Valid from now + notBeforeSeconds to now +
// notAfterSeconds; an authority carries the CA basic constraint;
// `extraExtensionOID` (dotted) adds a non-critical extension under that
// identifier. The makers below (and the RSA ones) all build through it.
TestIdentity MakeCertificate(std::shared_ptr<void> key, long serial, const std::string& commonName,
                             bool authority, const TestIdentity* issuer, long notBeforeSeconds,
                             long notAfterSeconds,
                             const std::optional<std::string>& extraExtensionOID = {});

// Validity from now + notBeforeSeconds to now + notAfterSeconds. An authority
// carries the CA basic constraint.
TestIdentity MakeSelfSigned(const std::string& commonName, long notBeforeSeconds,
                            long notAfterSeconds, bool authority = false);
TestIdentity MakeIssued(const TestIdentity& issuer, const std::string& commonName,
                        long notBeforeSeconds, long notAfterSeconds);

// Writes `text` to `path`; aborts the test on failure.
void WriteTextFile(const std::string& path, const std::string& text);
// A fresh directory under the system's temporary folder.
std::string MakeTempDirectory();

}  // namespace platform::testing
