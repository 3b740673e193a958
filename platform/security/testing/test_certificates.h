#pragma once

#include <cstdint>
#include <memory>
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
