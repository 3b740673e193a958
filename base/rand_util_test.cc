#include "base/rand_util.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <deque>
#include <set>

#include "gtest/gtest.h"

namespace base {
namespace {

// Hands out scripted draws and counts how many were taken.
class ScriptedSource {
 public:
  explicit ScriptedSource(std::deque<uint64_t> draws) : draws_(draws) {}
  uint64_t Next() {
    EXPECT_FALSE(draws_.empty()) << "more draws taken than scripted";
    if (draws_.empty()) return 0;
    uint64_t v = draws_.front();
    draws_.pop_front();
    ++taken_;
    return v;
  }
  int taken() const { return taken_; }

 private:
  std::deque<uint64_t> draws_;
  int taken_ = 0;
};

TEST(RandUtilTest, RandIntArithmeticRejectsTheBiasedTail) {
  struct Case {
    const char* name;
    int min, max;
    std::deque<uint64_t> draws;
    int expected;
    int draws_taken;
  };
  // For a range of 2^16 the largest accepted draw is 2^64 - 2^16 - 1.
  const uint64_t kLast16 = UINT64_MAX - 65536;
  const Case kCases[] = {
      {"residue", 0, 65535, {70000}, 70000 - 65536, 1},
      {"largest accepted", 0, 65535, {kLast16}, 65535, 1},
      {"rejected then accepted", 0, 65535, {kLast16 + 1, UINT64_MAX, 3}, 3, 3},
      {"single value", 5, 5, {123456789}, 5, 1},
      {"negative bounds", -10, -1, {12}, -8, 1},
      {"whole int range low", INT_MIN, INT_MAX, {0}, INT_MIN, 1},
      {"whole int range high", INT_MIN, INT_MAX, {0xFFFFFFFFull}, INT_MAX, 1},
      {"whole int range rejects", INT_MIN, INT_MAX,
       {UINT64_MAX - 0xFFFFFFFFull, 0x80000000ull}, 0, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScriptedSource source(c.draws);
    EXPECT_EQ(c.expected, internal::RandIntFromSource(
                              c.min, c.max, [&] { return source.Next(); }));
    EXPECT_EQ(c.draws_taken, source.taken());
  }
}

TEST(RandUtilTest, RandIntStaysInRangeAndReachesBothEnds) {
  std::set<int> seen;
  for (int i = 0; i < 2000; ++i) {
    const int v = RandInt(0, 3);
    ASSERT_GE(v, 0);
    ASSERT_LE(v, 3);
    seen.insert(v);
  }
  // 2000 draws miss one of four values with probability below 1e-240.
  EXPECT_EQ(4u, seen.size());
  for (int i = 0; i < 1000; ++i) {
    const int v = RandInt(0, 65535);
    ASSERT_GE(v, 0);
    ASSERT_LE(v, 65535);
    ASSERT_EQ(5, RandInt(5, 5));
  }
  bool negative = false, positive = false;
  for (int i = 0; i < 200 && !(negative && positive); ++i) {
    const int v = RandInt(INT_MIN, INT_MAX);
    negative |= v < 0;
    positive |= v > 0;
  }
  EXPECT_TRUE(negative && positive);
}

TEST(RandUtilTest, RandBytesFillsEveryByteOfLargeAndOddSizes) {
  // A byte left unwritten keeps the canary; 32 bytes of real randomness
  // all equal to it has probability 2^-256.
  for (size_t size : {1u, 7u, 33u, 257u, 100000u}) {
    SCOPED_TRACE(size);
    std::vector<unsigned char> a(size + 32, 0xA5), b(size + 32, 0xA5);
    RandBytes(a.data(), size);
    RandBytes(b.data(), size);
    // Two draws of one byte agree once in 256 runs: compare only draws long
    // enough for a match to mean a fault (2^-56 from 7 bytes on).
    if (size >= 7) {
      EXPECT_NE(0, std::memcmp(a.data(), b.data(), size));
    }
    for (size_t i = size; i < a.size(); ++i) ASSERT_EQ(0xA5, a[i]);
    if (size >= 33) {
      size_t canaries = 0;
      for (size_t i = size - 32; i < size; ++i) canaries += a[i] == 0xA5;
      EXPECT_LT(canaries, 32u);
    }
  }
  RandBytes(nullptr, 0);
}

}  // namespace
}  // namespace base
