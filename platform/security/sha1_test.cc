/*
 * Checks SHA1() against known digests in hex, and that null input of size zero still succeeds.
 */
#include "platform/security/sha1.h"

#include <string>

#include <gtest/gtest.h>

namespace platform {
namespace {

std::string Hex(const SHA1Digest& d) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // High four bits first: 0xda gives index 13, 'd', then index 10, 'a', so each byte yields two
  // characters.
  for (uint8_t b : d) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

TEST(SHA1Test, MatchesKnownDigests) {
  struct Case {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto d = SHA1(reinterpret_cast<const uint8_t*>(c.input.data()), c.input.size());
    ASSERT_TRUE(d);
    EXPECT_EQ(Hex(*d), c.digest);
  }
  ASSERT_TRUE(SHA1(nullptr, 0));
}

}  // namespace
}  // namespace platform
