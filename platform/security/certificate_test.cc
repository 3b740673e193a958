/*
 * Tests parsing, chain evaluation and raw signature checks on certificates built at run time. The
 * chain tests share one set of identities, two roots with an intermediate and leaves below the
 * first, and run each table row through a fresh AnchoredTrust. The signature test has the openssl
 * command sign a digest, so the verifier is checked against a signer outside this code.
 */
#include "platform/security/certificate.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "platform/security/sha1.h"
#include "platform/security/testing/rsa_certificates.h"
#include "platform/security/testing/test_certificates.h"

namespace platform {
namespace {

using testing::MakeRSACertificate;
using testing::RSAIdentity;

std::shared_ptr<Certificate> Cert(const RSAIdentity& id) {
  return Certificate::createWithData(id.certificateDer);
}

TEST(CertificateTest, AcceptsExactlyOneDerCertificate) {
  RSAIdentity id = MakeRSACertificate("leaf", false);
  std::vector<uint8_t> trailing = id.certificateDer;
  trailing.push_back(0);
  std::vector<uint8_t> truncated(id.certificateDer.begin(), id.certificateDer.end() - 1);
  struct Case {
    const char* name;
    std::vector<uint8_t> der;
    bool ok;
  } cases[] = {
      {"certificate", id.certificateDer, true},
      {"trailing byte", trailing, false},
      {"truncated", truncated, false},
      {"empty", {}, false},
      {"garbage", {0x30, 0x03, 0x02, 0x01, 0x01}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto cert = Certificate::createWithData(c.der);
    EXPECT_EQ(cert != nullptr, c.ok);
    // A parsed certificate must give back the very bytes it was made from.
    if (cert) {
      EXPECT_EQ(cert->data(), c.der);
    }
  }
}

class AnchoredTrustTest : public ::testing::Test {
 protected:
  // Built once for the suite. The order matters: root_ must exist before intermediate_, and both
  // before the leaves, since each certificate is signed with its issuer's key.
  static void SetUpTestSuite() {
    root_ = new RSAIdentity(MakeRSACertificate("root", true));
    other_root_ =
        new RSAIdentity(MakeRSACertificate("other root", true));
    intermediate_ = new RSAIdentity(
        MakeRSACertificate("intermediate", true, root_));
    leaf_ = new RSAIdentity(MakeRSACertificate("device", false, intermediate_));
    direct_leaf_ = new RSAIdentity(MakeRSACertificate("direct", false, root_));
    // Valid from two hours ago until one hour ago, so it has expired by the time the test runs.
    expired_leaf_ = new RSAIdentity(MakeRSACertificate("expired", false, intermediate_, -7200, -3600));
  }
  static void TearDownTestSuite() {
    for (RSAIdentity* id : {root_, other_root_, intermediate_, leaf_, direct_leaf_, expired_leaf_}) {
      delete id;
    }
  }
  static RSAIdentity* root_;
  static RSAIdentity* other_root_;
  static RSAIdentity* intermediate_;
  static RSAIdentity* leaf_;
  static RSAIdentity* direct_leaf_;
  static RSAIdentity* expired_leaf_;
};
RSAIdentity* AnchoredTrustTest::root_;
RSAIdentity* AnchoredTrustTest::other_root_;
RSAIdentity* AnchoredTrustTest::intermediate_;
RSAIdentity* AnchoredTrustTest::leaf_;
RSAIdentity* AnchoredTrustTest::direct_leaf_;
RSAIdentity* AnchoredTrustTest::expired_leaf_;

TEST_F(AnchoredTrustTest, VerifiesOnlyToTheGivenRootAnchors) {
  struct Case {
    const char* name;
    // Leaf first, as AnchoredTrust expects. Leaving out the intermediate breaks the path to the
    // root, which counts as recoverable.
    std::vector<const RSAIdentity*> chain;
    // The first row lists an unrelated root ahead of the right one, so an extra anchor must not
    // disturb the search. An intermediate given as the anchor fails because the chain has to end
    // at a root.
    std::vector<const RSAIdentity*> anchors;
    TrustResult result;
    // 0 leaves the date unset, which means now. The row with 400 goes past the default validity of
    // 365 days by 35, so a chain that is good today fails as expired.
    int verify_in_days = 0;
  } cases[] = {
      {"through an intermediate", {leaf_, intermediate_}, {other_root_, root_},
       TrustResult::kUnspecified},
      {"issued by the anchor", {direct_leaf_}, {root_}, TrustResult::kUnspecified},
      {"missing intermediate", {leaf_}, {root_}, TrustResult::kRecoverableTrustFailure},
      {"other anchor only", {leaf_, intermediate_}, {other_root_},
       TrustResult::kRecoverableTrustFailure},
      {"no anchors", {leaf_, intermediate_}, {}, TrustResult::kRecoverableTrustFailure},
      {"intermediate as anchor is not enough", {leaf_}, {intermediate_},
       TrustResult::kRecoverableTrustFailure},
      {"expired", {expired_leaf_, intermediate_}, {root_}, TrustResult::kRecoverableTrustFailure},
      {"verified after expiry", {leaf_, intermediate_}, {root_},
       TrustResult::kRecoverableTrustFailure, 400},
      {"anchor alone as leaf", {root_}, {root_}, TrustResult::kUnspecified},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::shared_ptr<Certificate>> chain, anchors;
    for (auto* id : c.chain) chain.push_back(Cert(*id));
    for (auto* id : c.anchors) anchors.push_back(Cert(*id));
    auto trust = AnchoredTrust::create(chain);
    ASSERT_TRUE(trust);
    trust->setAnchorCertificates(anchors);
    if (c.verify_in_days) {
      trust->setVerifyDate(std::chrono::system_clock::now() + std::chrono::hours(24 * c.verify_in_days));
    }
    // Starts at a value that no row expects, so an evaluate() that forgot to write the result
    // would fail the comparison.
    TrustResult result = TrustResult::kInvalid;
    // True is expected even for the rows that do not verify: the return value says that the
    // evaluation ran, not that the chain is good.
    ASSERT_TRUE(trust->evaluate(&result));
    EXPECT_EQ(result, c.result) << trust->lastError();
    // The leaf's key must be available exactly when the chain verified.
    EXPECT_EQ(trust->copyLeafPublicKey() != nullptr, c.result == TrustResult::kUnspecified);
  }
  EXPECT_EQ(AnchoredTrust::create({}), nullptr);
}

// A file that cannot be opened gives an empty vector, which the size check in the caller then
// catches.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Needs the openssl command on the PATH. The key and digest go to files, the tool writes the
// signature, and the result is read back.
TEST(PublicKeyTest, VerifiesPkcs1Sha1SignaturesMadeByTheOpensslTool) {
  RSAIdentity signer = MakeRSACertificate("device", false);
  std::string dir = testing::MakeTempDirectory();
  testing::WriteTextFile(dir + "/key.pem", signer.privateKeyPem);
  const std::string message = "the TLS certificate";
  auto digest = SHA1(reinterpret_cast<const uint8_t*>(message.data()), message.size());
  ASSERT_TRUE(digest);
  std::vector<uint8_t> digest_bytes(digest->begin(), digest->end());
  // The temporary stream is closed at the end of this statement, so the digest is on disk before
  // the command reads it.
  std::ofstream(dir + "/digest.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(digest_bytes.data()), 20);
  std::string command = "openssl pkeyutl -sign -inkey " + dir + "/key.pem -pkeyopt digest:sha1 -in " +
                        dir + "/digest.bin -out " + dir + "/signature.bin";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::vector<uint8_t> signature = ReadFile(dir + "/signature.bin");
  // A 2048-bit RSA key gives signatures of 2048 / 8 = 256 bytes.
  ASSERT_EQ(signature.size(), 256u);

  auto key = Certificate::createWithData(signer.certificateDer)->copyPublicKey();
  ASSERT_TRUE(key);
  EXPECT_TRUE(key->verifyPKCS1SHA1(signature, digest_bytes.data(), 20));
  // PKCS #1 v1.5 signature padding has no random part, so the same key and digest must give the
  // same bytes from both signers.
  EXPECT_EQ(testing::SignSHA1Digest(signer, digest_bytes), signature) << "deterministic padding";

  std::vector<uint8_t> other_digest = digest_bytes;
  // One flipped bit is enough to make the digest, and below the signature, stop matching.
  other_digest[0] ^= 1;
  std::vector<uint8_t> bad_signature = signature;
  bad_signature[10] ^= 1;
  EXPECT_FALSE(key->verifyPKCS1SHA1(signature, other_digest.data(), 20));
  EXPECT_FALSE(key->verifyPKCS1SHA1(bad_signature, digest_bytes.data(), 20));
  // From here on the calls are turned away by the argument checks, before any RSA work: a short
  // length, an empty signature, a null digest.
  EXPECT_FALSE(key->verifyPKCS1SHA1(signature, digest_bytes.data(), 19));
  EXPECT_FALSE(key->verifyPKCS1SHA1({}, digest_bytes.data(), 20));
  EXPECT_FALSE(key->verifyPKCS1SHA1(signature, nullptr, 20));

  // An EC key never verifies an RSA signature.
  auto ec = testing::MakeSelfSigned("ec", -60, 3600);
  auto ec_key = Certificate::createWithData(ec.certificateDer)->copyPublicKey();
  ASSERT_TRUE(ec_key);
  EXPECT_FALSE(ec_key->verifyPKCS1SHA1(signature, digest_bytes.data(), 20));
}

}  // namespace
}  // namespace platform
