/*
 * Checks how chains are graded, how accepted failures change a later grading, and which input
 * create refuses. One authority is made for the whole fixture and written to a file, and the
 * process-wide store path points there during each fixture test. The other certificates are made
 * on the spot, mostly valid for one day or thirty, so that evaluations moved two or three days
 * ahead separate the two kinds.
 */
#include "platform/security/trust.h"

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include "platform/security/testing/test_certificates.h"

namespace platform {
namespace {

using testing::MakeIssued;
using testing::MakeSelfSigned;
using testing::TestIdentity;

// In seconds, the unit of the validity bounds passed to the certificate helpers.
constexpr long kDay = 86400;

class TrustTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    authority_ = new TestIdentity(MakeSelfSigned("Store Authority", -kDay, 365 * kDay, true));
    const std::string dir = testing::MakeTempDirectory();
    store_file_ = new std::string(dir + "/store.pem");
    testing::WriteTextFile(*store_file_, authority_->certificatePem);
  }
  // The path is global to the process, so it is saved here and put back in TearDown; that also
  // undoes tests which set a path of their own.
  void SetUp() override {
    saved_ = systemTrustStorePath();
    setSystemTrustStorePath(*store_file_);
  }
  void TearDown() override { setSystemTrustStorePath(saved_); }

  static TestIdentity* authority_;
  static std::string* store_file_;
  std::string saved_;
};
TestIdentity* TrustTest::authority_ = nullptr;
std::string* TrustTest::store_file_ = nullptr;

// The acceptance sequence a cast sender applies to a receiver's certificate:
// it must fail only recoverably now, and still fail (once those failures are
// accepted) two days from now: receivers present short-lived certificates.
bool AcceptedAsReceiver(Trust& trust, TrustResult* first, TrustResult* second) {
  // A chain that verifies to a system authority gives kUnspecified and leaves here, with second
  // untouched.
  if (!trust.evaluate(first) || *first != TrustResult::kRecoverableTrustFailure) return false;
  // Accepts exactly what was just found, so the second evaluation can only fail on something new,
  // such as expiry.
  trust.setExceptions(trust.copyExceptions());
  if (!trust.setVerifyDate(std::chrono::system_clock::now() + std::chrono::hours(48))) return false;
  // A one-day certificate has expired after 48 hours, which is a new recoverable failure, so it is
  // accepted. A thirty-day one shows nothing new, evaluates to kProceed and is turned down.
  return trust.evaluate(second) && *second == TrustResult::kRecoverableTrustFailure;
}

TEST_F(TrustTest, ResultsAndReceiverSequence) {
  const TestIdentity otherAuthority = MakeSelfSigned("Other Authority", -kDay, 365 * kDay, true);
  struct Row {
    const char* name;
    std::vector<std::vector<uint8_t>> chain;
    TrustResult first;
    bool accepted;
  };
  std::vector<uint8_t> tampered = MakeIssued(*authority_, "tampered", -kDay, 30 * kDay).certificateDer;
  // The signature is the last part of the DER. Flipping bits there keeps all lengths intact, so
  // create still parses the certificate and the damage shows only in evaluate.
  tampered[tampered.size() - 3] ^= 0x5A;  // inside the signature value
  // The not-yet-valid row starts with two failures, self-signed and not yet valid. Both get
  // accepted, and 48 hours ahead lies inside its validity from day 1 to day 30, so nothing new
  // fails and the sequence refuses it.
  const Row rows[] = {
      {"short-lived self-signed", {MakeSelfSigned("rx", -60, kDay).certificateDer},
       TrustResult::kRecoverableTrustFailure, true},
      {"long-lived self-signed", {MakeSelfSigned("rx", -60, 30 * kDay).certificateDer},
       TrustResult::kRecoverableTrustFailure, false},
      {"short-lived from unknown authority with its chain",
       {MakeIssued(otherAuthority, "rx", -60, kDay).certificateDer, otherAuthority.certificateDer},
       TrustResult::kRecoverableTrustFailure, true},
      {"short-lived from unknown authority, chain missing",
       {MakeIssued(otherAuthority, "rx", -60, kDay).certificateDer},
       TrustResult::kRecoverableTrustFailure, true},
      {"system-trusted long-lived", {MakeIssued(*authority_, "rx", -60, 30 * kDay).certificateDer},
       TrustResult::kUnspecified, false},
      {"system-trusted short-lived", {MakeIssued(*authority_, "rx", -60, kDay).certificateDer},
       TrustResult::kUnspecified, false},
      {"not yet valid long-lived self-signed", {MakeSelfSigned("rx", kDay, 30 * kDay).certificateDer},
       TrustResult::kRecoverableTrustFailure, false},
      {"bad signature under a trusted authority", {tampered}, TrustResult::kFatalTrustFailure, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto trust = Trust::create(row.chain);
    ASSERT_NE(trust, nullptr);
    EXPECT_EQ(trust->certificateCount(), row.chain.size());
    EXPECT_EQ(trust->certificateData(0), row.chain[0]);
    // Starting from kInvalid makes an early exit visible: second still holds it when the sequence
    // stopped at the first evaluation.
    TrustResult first = TrustResult::kInvalid, second = TrustResult::kInvalid;
    EXPECT_EQ(AcceptedAsReceiver(*trust, &first, &second), row.accepted)
        << "second=" << static_cast<int>(second);
    EXPECT_EQ(first, row.first);
  }
}

TEST_F(TrustTest, ExceptionsLiftExactlyTheFailuresOfTheirEvaluation) {
  const TestIdentity cert = MakeSelfSigned("rx", -60, kDay);
  auto trust = Trust::create({cert.certificateDer});
  TrustResult result;
  ASSERT_TRUE(trust->evaluate(&result));
  ASSERT_EQ(result, TrustResult::kRecoverableTrustFailure);
  TrustExceptions exceptions = trust->copyExceptions();
  // Only one pair is expected: depth 0 is the leaf, and its dates are in order at this point.
  EXPECT_EQ(exceptions.failures,
            (std::set<std::pair<int, int>>{{0, X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT}}));

  // Lifted now: nothing else is wrong.
  trust->setExceptions(exceptions);
  ASSERT_TRUE(trust->evaluate(&result));
  EXPECT_EQ(result, TrustResult::kProceed);

  // The same exceptions do nothing for another leaf.
  auto other = Trust::create({MakeSelfSigned("rx", -60, kDay).certificateDer});
  // This leaf has the same name, validity and kind of failure; only its fingerprint differs, and
  // that alone must keep the exceptions from applying.
  other->setExceptions(exceptions);
  ASSERT_TRUE(other->evaluate(&result));
  EXPECT_EQ(result, TrustResult::kRecoverableTrustFailure);

  // A new failure (expiry at a later date) is not covered.
  ASSERT_TRUE(trust->setVerifyDate(std::chrono::system_clock::now() + std::chrono::hours(72)));
  // At 72 hours the one-day certificate is self-signed and expired. The first failure is still
  // lifted, which is why lastFailures holds expiry alone.
  ASSERT_TRUE(trust->evaluate(&result));
  EXPECT_EQ(result, TrustResult::kRecoverableTrustFailure);
  EXPECT_EQ(trust->lastFailures(),
            (std::set<std::pair<int, int>>{{0, X509_V_ERR_CERT_HAS_EXPIRED}}));
}

TEST_F(TrustTest, MissingStoreTrustsNobody) {
  setSystemTrustStorePath("/nonexistent/beamtide/store");
  auto trust = Trust::create({MakeIssued(*authority_, "rx", -60, 30 * kDay).certificateDer});
  TrustResult result;
  // Evaluation must still run and return true: a store that cannot be found counts as empty, not
  // as an error. The issuer, trusted in other tests, is then merely unknown.
  ASSERT_TRUE(trust->evaluate(&result));
  EXPECT_EQ(result, TrustResult::kRecoverableTrustFailure);
}

// An empty store file trusts nobody and leaves no error behind on the
// thread, where the next TLS step would take it for its own.
TEST_F(TrustTest, EmptyStoreFileLeavesNoErrorOnTheThread) {
  const std::string empty = testing::MakeTempDirectory() + "/empty.pem";
  testing::WriteTextFile(empty, "");
  setSystemTrustStorePath(empty);
  // Starts with a clean queue, so the final check sees only what the evaluation left behind.
  ERR_clear_error();
  auto trust = Trust::create({MakeIssued(*authority_, "rx", -60, 30 * kDay).certificateDer});
  TrustResult result;
  ASSERT_TRUE(trust->evaluate(&result));
  EXPECT_EQ(result, TrustResult::kRecoverableTrustFailure);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

// Needs no fixture, because create only parses and does not read the store.
TEST(TrustCreateTest, RejectsWhatIsNotExactlyOneCertificate) {
  const auto der = MakeSelfSigned("rx", -60, kDay).certificateDer;
  auto trailing = der;
  trailing.push_back(0);
  // One byte short of the length the DER itself declares, so parsing must fail rather than accept
  // a partial certificate.
  auto truncated = std::vector<uint8_t>(der.begin(), der.end() - 1);
  struct Row {
    const char* name;
    std::vector<std::vector<uint8_t>> chain;
  };
  // In the last row the leaf is good, yet one bad element must refuse the whole chain instead of
  // being dropped from it.
  const Row rows[] = {
      {"empty chain", {}},
      {"trailing byte", {trailing}},
      {"truncated", {truncated}},
      {"garbage", {{0x30, 0x03, 0x02, 0x01, 0x00}}},
      {"bad intermediate", {der, {1, 2, 3}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Trust::create(row.chain), nullptr);
  }
}

}  // namespace
}  // namespace platform
