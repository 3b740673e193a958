// Its own program: NSS starts once per process, and here it must fail.
#include <string>

#include "crypto/encryptor.h"
#include "crypto/nss_util.h"
#include "crypto/symmetric_key.h"
#include "gtest/gtest.h"

namespace crypto {
namespace {

TEST(NSSInitFailureTest, KeyImportFailsInsteadOfEndingTheProcess) {
  internal::FailNSSInitForTesting();
  EXPECT_FALSE(EnsureNSSInit());
  EXPECT_FALSE(SymmetricKey::Import(SymmetricKey::AES, std::string(16, 'k')));
  Encryptor encryptor;
  EXPECT_FALSE(encryptor.Init(nullptr, Encryptor::CTR, std::string()));
}

}  // namespace
}  // namespace crypto
