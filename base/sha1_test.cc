/*
 * Checks SHA1HashBytes against fixed digests and against what the system's sha1sum prints for the
 * same bytes. Both tests compare upper-case hex, because HexEncode emits upper case. The sha1sum
 * comparison needs a writable /tmp and a sha1sum command that can be run.
 */
#include "base/sha1.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/strings/string_number_conversions.h"
#include "gtest/gtest.h"
#include "tests/support/run_command.h"

namespace base {
namespace {

std::string Sha1Hex(const std::string& data) {
  unsigned char hash[kSHA1Length];
  SHA1HashBytes(reinterpret_cast<const unsigned char*>(data.data()),
                data.size(), hash);
  return HexEncode(hash, sizeof(hash));
}

// The digest that the system's sha1sum computes for data, upper-cased.
std::string SystemSha1Hex(const std::string& data) {
  // mkstemp overwrites the X's in place, so this must be a writable array; the resulting name
  // serves the command and the unlink.
  char path[] = "/tmp/sha1_test_XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(static_cast<ssize_t>(data.size()),
            write(fd, data.data(), data.size()));
  close(fd);
  const std::string command = std::string("sha1sum ") + path;
  const std::string line = test_support::RunCommand(command);
  EXPECT_GE(line.size(), 40u) << "sha1sum said nothing";
  unlink(path);
  // 20 digest bytes make 40 hex digits; the file name after them is dropped.
  std::string hex = line.substr(0, 40);
  for (char& c : hex) c = static_cast<char>(toupper(c));
  return hex;
}

TEST(SHA1Test, KnownVectors) {
  struct Case {
    std::string input;
    const char* digest;
  };
  // The 56-byte input pushes the length into a second block; the million bytes fill exactly 15625
  // blocks, so padding gets its own.
  const Case kCases[] = {
      {"", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
      {"abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
      {std::string(1000000, 'a'), "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.input.substr(0, 20));
    EXPECT_EQ(c.digest, Sha1Hex(c.input));
  }
}

TEST(SHA1Test, EveryPaddingPathAgreesWithSha1sum) {
  // 55 bytes leave room for the length in one block, 56 to 63 need a
  // second block, 64 fills a block exactly; the rest cover several blocks.
  std::string data;
  for (int i = 0; i < 300; ++i) data.push_back(static_cast<char>(i * 37 + 11));
  // 119 and 120 repeat the 55/56 boundary one block later.
  for (size_t len : {1u, 54u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u,
                     191u, 300u}) {
    SCOPED_TRACE(len);
    const std::string input = data.substr(0, len);
    EXPECT_EQ(SystemSha1Hex(input), Sha1Hex(input));
  }
}

}  // namespace
}  // namespace base
