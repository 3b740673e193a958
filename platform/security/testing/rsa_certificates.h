#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/security/testing/test_certificates.h"

// RSA certificates and signatures made on the fly for device-authentication
// tests: authorities, intermediates and device certificates, optionally
// carrying an extra (empty-valued) extension under a given object identifier.
namespace platform::testing {

// The same record as every test certificate's; the key is RSA.
using RSAIdentity = TestIdentity;

// Self-signed when `issuer` is null; valid from now + notBeforeSeconds to
// now + notAfterSeconds; `extraExtensionOID` (dotted) adds a non-critical
// extension under that identifier. Keys are 2048-bit RSA from a small
// committed pool (generating them cost every test process most of a second);
// consecutive certificates get different keys.
RSAIdentity MakeRSACertificate(const std::string& commonName, bool authority,
                               const RSAIdentity* issuer = nullptr,
                               long notBeforeSeconds = -3600,
                               long notAfterSeconds = 365L * 24 * 3600,
                               const std::optional<std::string>& extraExtensionOID = {});

// PKCS #1 v1.5 signature of a 20-byte SHA-1 digest with the identity's key.
std::vector<uint8_t> SignSHA1Digest(const RSAIdentity& signer, const std::vector<uint8_t>& digest);

}  // namespace platform::testing
