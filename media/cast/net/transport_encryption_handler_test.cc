/*
 * Checks the handler against OpenSSL as an independent AES-CTR implementation. The table test
 * covers which key and mask sizes activate it, and the others cover the counter block's layout,
 * whole frames of several sizes and the empty frame. OpenSSLCtr takes its counter block from
 * GetAesNonce, so the frame comparison relies on the separate nonce test to pin that layout.
 */
#include "media/cast/net/transport_encryption_handler.h"

#include <openssl/evp.h>

#include <string>

#include "gtest/gtest.h"

namespace media {
namespace cast {
namespace {

// Neither constant contains a zero byte: a std::string built from a literal would end there and no
// longer be 16 bytes long.
const std::string kKey = "\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f";
const std::string kMask = "\xa0\xa1\xa2\xa3\xa4\xa5\xa6\xa7\xa8\xa9\xaa\xab\xac\xad\xae\xaf";

// OpenSSL's AES-128-CTR from the given initial counter block.
std::string OpenSSLCtr(const std::string& counter, const std::string& plain) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, reinterpret_cast<const unsigned char*>(kKey.data()),
                     reinterpret_cast<const unsigned char*>(counter.data()));
  std::string out(plain.size(), '\0');
  int len = 0;
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(&out[0]), &len,
                    reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  // No final call is needed: CTR is a stream mode, so the update has already written every byte.
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

TEST(TransportEncryptionHandlerTest, InitializeTable) {
  struct Case {
    const char* name;
    std::string key;
    std::string mask;
    bool result;
    bool active;
  };
  const Case cases[] = {
      {"key and mask", kKey, kMask, true, true},
      {"both empty: unencrypted", "", "", true, false},
      {"key without mask", kKey, "", false, false},
      {"mask without key", "", kMask, false, false},
      {"32-byte key", kKey + kKey, kMask, false, false},
      {"15-byte mask", kKey, kMask.substr(1), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TransportEncryptionHandler handler;
    EXPECT_EQ(c.result, handler.Initialize(c.key, c.mask));
    EXPECT_EQ(c.active, handler.is_activated());
    std::string out;
    // Encrypt follows the active flag, not Initialize's result: with both strings empty Initialize
    // succeeds, yet Encrypt returns false.
    EXPECT_EQ(c.active, handler.Encrypt(1, "frame", &out));
  }
}

// 258 is 0x0102, so only bytes 10 and 11 differ from the mask; a swapped byte order would show.
TEST(TransportEncryptionHandlerTest, NonceCarriesFrameIdXorMask) {
  const std::string nonce = TransportEncryptionHandler::GetAesNonce(258, kMask);
  std::string expected = kMask;
  expected[10] ^= 0x01;
  expected[11] ^= 0x02;
  EXPECT_EQ(expected, nonce);
}

TEST(TransportEncryptionHandlerTest, FramesMatchOpenSSLAndRepeat) {
  TransportEncryptionHandler handler;
  ASSERT_TRUE(handler.Initialize(kKey, kMask));
  for (uint32_t frame_id : {0u, 1u, 258u, 0xFFFFFFFFu}) {
    // 17 bytes spill into a second block, and 100000 bytes take 6250 blocks, enough to carry out
    // of the counter's last byte.
    for (size_t size : {1u, 17u, 1452u, 100000u}) {
      SCOPED_TRACE(testing::Message() << "frame " << frame_id << " size " << size);
      std::string plain(size, '\0');
      for (size_t i = 0; i < size; ++i) plain[i] = static_cast<char>(i * 7 + frame_id);
      std::string first;
      std::string second;
      ASSERT_TRUE(handler.Encrypt(frame_id, plain, &first));
      ASSERT_TRUE(handler.Encrypt(frame_id, plain, &second));
      EXPECT_EQ(first, second) << "the counter restarts from the frame id";
      EXPECT_EQ(OpenSSLCtr(TransportEncryptionHandler::GetAesNonce(frame_id, kMask), plain), first);
    }
  }
}

TEST(TransportEncryptionHandlerTest, EmptyFrameEncryptsToEmpty) {
  TransportEncryptionHandler handler;
  ASSERT_TRUE(handler.Initialize(kKey, kMask));
  // Starts non-empty to show that the output is cleared, not just left alone.
  std::string out = "stale";
  EXPECT_TRUE(handler.Encrypt(5, std::string(), &out));
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace cast
}  // namespace media
