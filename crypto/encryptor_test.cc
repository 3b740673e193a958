/*
 * Checks AES encryption byte for byte against OpenSSL, in CBC and in both forms of CTR: a whole
 * message per call, and a stream fed in pieces. The comparisons import a key, initialise an
 * encryptor with it, set the counter or IV, encrypt known plaintext and expect what OpenSSL makes
 * from the same inputs. The other checks cover refusals: a missing key or counter, a wrong size,
 * bytes past a message's end.
 */
#include "crypto/encryptor.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "crypto/symmetric_key.h"
#include "gtest/gtest.h"

namespace crypto {
namespace {

// Sixteen characters, so this is an AES-128 key and fits the EVP_aes_128 ciphers used as
// reference.
const std::string kKey = "0123456789abcdef";

// The independent reference: OpenSSL's AES-128-CTR (a 128-bit big-endian
// counter) or AES-128-CBC with PKCS#7 padding.
std::string OpenSSLCrypt(const EVP_CIPHER* cipher, const std::string& key, const std::string& iv,
                         const std::string& in, bool encrypt) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EXPECT_EQ(1, EVP_CipherInit_ex(ctx, cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                                 reinterpret_cast<const unsigned char*>(iv.data()), encrypt ? 1 : 0));
  // Room for the padding, which adds up to 16 bytes in CBC; it also keeps &out[0] and &out[total]
  // valid for an empty input.
  std::string out(in.size() + 32, '\0');
  int len = 0;
  int total = 0;
  EXPECT_EQ(1, EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(&out[0]), &len,
                                reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size())));
  total = len;
  // CBC writes its last, padded block here, after the bytes already made; CTR holds nothing back
  // and adds 0.
  EXPECT_EQ(1, EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(&out[total]), &len));
  total += len;
  EVP_CIPHER_CTX_free(ctx);
  out.resize(total);
  return out;
}

// A repeatable pattern: with seed 7 it starts 7, 138, 13. As 131 is odd, the bytes repeat only
// after 256, so neighbouring blocks differ and a swapped or repeated block would show.
std::string Bytes(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed) & 0xFF);
  return s;
}

TEST(EncryptorTest, CtrMatchesOpenSSL) {
  struct Case {
    const char* name;
    std::string counter;
    size_t length;
  };
  const std::string ordinary = std::string(8, '\x01') + std::string(8, '\x02');
  // Low 64 bits all ones: the second block carries into the high 64 bits.
  const std::string carry = std::string("\x00\x00\x00\x00\x00\x00\x00\x07", 8) + std::string(8, '\xFF');
  // 33 bytes need three blocks, whose counters are all ones, then 0, then 1.
  const std::string wrap_all = std::string(16, '\xFF');
  const Case cases[] = {
      {"one byte", ordinary, 1},
      {"one block", ordinary, 16},
      {"seventeen bytes use two blocks", ordinary, 17},
      {"a kilobyte", ordinary, 1024},
      {"odd size", ordinary, 1451},
      {"carry across the 64-bit halves", carry, 40},
      {"whole counter wraps to zero", wrap_all, 33},
  };
  // Declared before the encryptor and so destroyed after it, because the encryptor keeps only the
  // raw pointer.
  auto key = SymmetricKey::Import(SymmetricKey::AES, kKey);
  ASSERT_TRUE(key);
  Encryptor encryptor;
  ASSERT_TRUE(encryptor.Init(key.get(), Encryptor::CTR, std::string()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string plain = Bytes(c.length, 7);
    // Encrypt leaves the counter advanced past the previous case, so each case sets its own.
    ASSERT_TRUE(encryptor.SetCounter(c.counter));
    std::string cipher;
    ASSERT_TRUE(encryptor.Encrypt(plain, &cipher));
    EXPECT_EQ(c.length, cipher.size());
    EXPECT_EQ(OpenSSLCrypt(EVP_aes_128_ctr(), kKey, c.counter, plain, true), cipher);
  }
}

// The stream form, fed in pieces cut at seeded points (as packets cut a
// frame), matches OpenSSL too, one message after another on one encryptor:
// longer and shorter than a chunk, a chunk exactly, odd block counts, and
// counters whose lower half wraps inside a chunk (the upper half must
// follow), after an odd number of blocks (between the two blocks written
// together) or right after the first block.
TEST(EncryptorTest, CtrStreamInPiecesMatchesOpenSSL) {
  struct Case {
    const char* name;
    std::string counter;
    size_t length;
  };
  const std::string ordinary = std::string(8, '\x01') + std::string(8, '\x02');
  // The lower half is 256 short of wrapping, so the wrap comes after 256 blocks (4096 bytes),
  // inside the 8000-byte message. The explicit length 8 keeps the zero bytes in the literal.
  const std::string near_wrap = std::string("\x00\x00\x00\x00\x00\x00\x00\x07", 8) +
                                std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x00", 8);
  const std::string wrap_all = std::string(16, '\xFF');
  const size_t chunk = Encryptor::kStreamChunk;
  // A chunk is 1024 blocks. The lower half ending in FB F6 is 1034 short of wrapping, so it wraps
  // 10 blocks into the second chunk; the one ending in FB wraps after 5 blocks, that is two pairs
  // and a single. The order matters too: short messages follow long ones, so state left from an
  // earlier message would show.
  const Case cases[] = {
      {"empty", ordinary, 0},
      {"a kilobyte", ordinary, 1024},
      {"exactly a chunk", ordinary, chunk},
      {"a chunk and a byte", ordinary, chunk + 1},
      {"a hundred kilobytes", ordinary, 100 * 1024 + 7},
      {"lower half wraps inside the first chunk", near_wrap, 8000},
      {"short message after the wrap", ordinary, 100},
      {"lower half wraps in the second chunk", std::string(8, '\x03') + std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFB\xF6", 8),
       2 * chunk + 5},
      {"lower half wraps after an odd number of blocks", std::string(8, '\x05') + std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFB", 8),
       1400 + 3},
      {"whole counter wraps to zero", wrap_all, 3 * chunk},
      {"long message after a short one", ordinary, 3 * chunk + 9},
  };
  auto key = SymmetricKey::Import(SymmetricKey::AES, kKey);
  ASSERT_TRUE(key);
  Encryptor encryptor;
  ASSERT_TRUE(encryptor.Init(key.get(), Encryptor::CTR, std::string()));
  uint32_t seed = 12345;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string plain = Bytes(c.length, 11);
    std::string cipher(c.length, '\0');
    ASSERT_TRUE(encryptor.StartCTRStream(c.counter, c.length));
    size_t done = 0;
    while (done < c.length) {
      // A fixed starting seed gives the same cuts in every run, so a failure can be repeated.
      // Unsigned overflow just wraps.
      seed = seed * 1103515245u + 12345u;
      // Between 1 and 3000 bytes, never 0, so the loop ends; most cuts fall inside a 16-byte
      // block, which makes the next call resume in the middle of one.
      const size_t piece = std::min<size_t>(c.length - done, 1 + (seed >> 8) % 3000);
      ASSERT_TRUE(encryptor.ApplyCTRStream(reinterpret_cast<const uint8_t*>(plain.data()) + done, piece,
                                           reinterpret_cast<uint8_t*>(&cipher[0]) + done));
      done += piece;
    }
    EXPECT_EQ(OpenSSLCrypt(EVP_aes_128_ctr(), kKey, c.counter, plain, true), cipher);
    uint8_t extra = 0;
    // All key stream is used and none is left to make, so the refill refuses. The empty message
    // gets here without a single earlier call.
    EXPECT_FALSE(encryptor.ApplyCTRStream(&extra, 1, &extra)) << "nothing past the message's end";
  }
  // In place, as a packet encrypts its own bytes.
  std::string text = Bytes(5000, 3);
  // Computed first, since the call below overwrites the plaintext.
  const std::string expected = OpenSSLCrypt(EVP_aes_128_ctr(), kKey, ordinary, text, true);
  ASSERT_TRUE(encryptor.StartCTRStream(ordinary, text.size()));
  auto* bytes = reinterpret_cast<uint8_t*>(&text[0]);
  ASSERT_TRUE(encryptor.ApplyCTRStream(bytes, text.size(), bytes));
  EXPECT_EQ(expected, text);
}

TEST(EncryptorTest, CtrKeepsAdvancedCounterAndNeedsOne) {
  auto key = SymmetricKey::Import(SymmetricKey::AES, kKey);
  Encryptor encryptor;
  ASSERT_TRUE(encryptor.Init(key.get(), Encryptor::CTR, std::string()));
  std::string out;
  // The key and mode are in place, so it is the missing counter that makes this fail.
  EXPECT_FALSE(encryptor.Encrypt("abc", &out)) << "no counter set";
  EXPECT_FALSE(encryptor.SetCounter("short"));
  const std::string counter(16, '\0');
  ASSERT_TRUE(encryptor.SetCounter(counter));
  std::string first;
  std::string second;
  ASSERT_TRUE(encryptor.Encrypt(std::string(16, 'a'), &first));
  ASSERT_TRUE(encryptor.Encrypt(std::string(16, 'a'), &second));
  EXPECT_NE(first, second) << "the second call continues from counter + 1";
  // One 32-byte message must equal the two 16-byte calls joined. This holds because the first call
  // ends on a block boundary: a 17-byte call would use up two counter blocks and drop the rest of
  // the second.
  std::string both = OpenSSLCrypt(EVP_aes_128_ctr(), kKey, counter, std::string(32, 'a'), true);
  EXPECT_EQ(both, first + second);
  ASSERT_TRUE(encryptor.Encrypt(std::string(), &out));
  EXPECT_TRUE(out.empty());
}

TEST(EncryptorTest, CbcMatchesOpenSSL) {
  auto key = SymmetricKey::Import(SymmetricKey::AES, kKey);
  Encryptor encryptor;
  const std::string iv = "fedcba9876543210";
  // The refused IV leaves the encryptor without a parameter, yet the same object can be
  // initialised again.
  EXPECT_FALSE(encryptor.Init(key.get(), Encryptor::CBC, "short iv"));
  ASSERT_TRUE(encryptor.Init(key.get(), Encryptor::CBC, iv));
  EXPECT_FALSE(encryptor.SetCounter(std::string(16, '\0'))) << "counters are for CTR only";
  // Padding always adds 1 to 16 bytes, so these give 16, 16, 32 and 112 bytes. Each call makes a
  // new CBC context and so starts again from the IV.
  for (size_t n : {0u, 1u, 16u, 100u}) {
    SCOPED_TRACE(n);
    const std::string plain = Bytes(n, 3);
    std::string cipher;
    ASSERT_TRUE(encryptor.Encrypt(plain, &cipher));
    EXPECT_EQ(OpenSSLCrypt(EVP_aes_128_cbc(), kKey, iv, plain, true), cipher);
  }
}

// For AES, 16 and 32 bytes pass while 15 and none are refused; an HMAC key may have 20.
TEST(SymmetricKeyTest, ImportChecksSize) {
  EXPECT_TRUE(SymmetricKey::Import(SymmetricKey::AES, std::string(16, 'k')));
  EXPECT_TRUE(SymmetricKey::Import(SymmetricKey::AES, std::string(32, 'k')));
  EXPECT_FALSE(SymmetricKey::Import(SymmetricKey::AES, std::string(15, 'k')));
  EXPECT_FALSE(SymmetricKey::Import(SymmetricKey::AES, std::string()));
  EXPECT_TRUE(SymmetricKey::Import(SymmetricKey::HMAC_SHA1, std::string(20, 'k')));
}

TEST(EncryptorTest, WithoutKeyNothingWorks) {
  Encryptor encryptor;
  // CTR still gets its NSS parameter here; the null key alone makes the result false, and Encrypt
  // then stops at its first check.
  EXPECT_FALSE(encryptor.Init(nullptr, Encryptor::CTR, std::string()));
  std::string out;
  EXPECT_FALSE(encryptor.Encrypt("x", &out));
}

}  // namespace
}  // namespace crypto
